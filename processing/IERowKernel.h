// Marks a small fixed-size row kernel for a second, AVX2 build chosen at run time. The kernels
// are plain loops of exact integer or IEEE arithmetic, so both builds give the same bits.
// The thread sanitizer's runtime is not ready when ifunc resolvers run at start-up (the
// instrumented resolver crashes), so that build keeps the default kernel only.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define IE_ROW_KERNEL [[gnu::target_clones("avx2", "default")]]
#else
#define IE_ROW_KERNEL
#endif
