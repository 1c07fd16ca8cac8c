// Whether this build runs under the address sanitizer (GCC says so by a macro, clang by a
// feature test): code that sizes memory by what it maps must leave the sanitizer its room.
#pragma once

namespace rtl {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool AddressSanitizerOn = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool AddressSanitizerOn = true;
#else
inline constexpr bool AddressSanitizerOn = false;
#endif
#else
inline constexpr bool AddressSanitizerOn = false;
#endif

// Whether this build runs under the thread sanitizer, which cannot map its own state for a thread
// or a signal once an address-space limit is near what the process holds.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool ThreadSanitizerOn = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool ThreadSanitizerOn = true;
#else
inline constexpr bool ThreadSanitizerOn = false;
#endif
#else
inline constexpr bool ThreadSanitizerOn = false;
#endif

} // namespace rtl
