// Hand-written AVX2 and AVX-512 kernels, for processors that have them: checked at run time (no
// ifunc, so the thread sanitizer's build keeps them too). Where IE_AVX2 is undefined, callers keep
// their plain loops, which give the same bytes.
#pragma once

#include <atomic>

namespace pictor {

// Off only for tests: they turn the kernels off to check the plain path (or the AVX2 one) on a
// processor that has them.
inline std::atomic<bool>& IEAvx2Allowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}
inline std::atomic<bool>& IEAvx512Allowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}

} // namespace pictor

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>

#define IE_AVX2 1
#define IE_AVX2_TARGET gnu::target("avx2")
#define IE_AVX512_TARGET gnu::target("avx2,avx512f,avx512bw")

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

} // namespace pictor
#endif
