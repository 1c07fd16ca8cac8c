// Hand-written AVX2 and AVX-512 kernels, for processors that have them: checked at run time (no
// ifunc, so the thread sanitizer's build keeps them too). Where IE_AVX2 (or IE_BYTE_PERMUTE) is
// undefined, callers keep their plain loops, which give the same bytes.
#pragma once

#include <atomic>

namespace pictor {

// Off only for tests: they turn a kind of kernel off to check the path below it (down to the
// plain loops) on a processor that has it.
inline std::atomic<bool>& IEAvx2Allowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}
inline std::atomic<bool>& IEAvx512Allowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}
inline std::atomic<bool>& IEBytePermuteAllowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}

} // namespace pictor

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>

#define IE_AVX2 1
#define IE_AVX2_TARGET gnu::target("avx2")
#define IE_AVX512_TARGET gnu::target("avx2,avx512f,avx512bw")
#define IE_BYTE_PERMUTE 1
#define IE_BYTE_PERMUTE_TARGET gnu::target("avx512f,avx512bw,avx512vbmi")

namespace pictor {

// Whether this processor has AVX2 and the kernels are allowed.
inline bool IEHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && IEAvx2Allowed().load(std::memory_order_relaxed);
}

// Whether this processor has AVX-512 (foundation and byte-word) and those kernels are allowed too.
inline bool IEHasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has && IEHasAvx2() && IEAvx512Allowed().load(std::memory_order_relaxed);
}

// Whether this processor has the AVX-512 byte permutes and they are allowed.
inline bool IEHasBytePermute() {
    static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return has && IEBytePermuteAllowed().load(std::memory_order_relaxed);
}

// 64 bytes through one 256-entry table held in four registers of 64 entries: two two-register
// permutes look up the low and the high 128 entries by the index's low seven bits, and the
// index's top bit picks one of them.
[[IE_BYTE_PERMUTE_TARGET, gnu::always_inline]] inline __m512i IELookUpBytes(const __m512i* t, __m512i v) {
    const __m512i lo = _mm512_permutex2var_epi8(t[0], v, t[1]);
    const __m512i hi = _mm512_permutex2var_epi8(t[2], v, t[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi);
}

} // namespace pictor
#endif
