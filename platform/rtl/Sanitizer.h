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

} // namespace rtl
