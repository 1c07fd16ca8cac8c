// Marks a small fixed-size row kernel for a second, AVX2 build chosen at run time. The kernels
// are plain loops of exact integer or IEEE arithmetic, so both builds give the same bits.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define IE_ROW_KERNEL [[gnu::target_clones("avx2", "default")]]
#else
#define IE_ROW_KERNEL
#endif
