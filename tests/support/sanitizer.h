#pragma once

namespace vorna::testing {

/// Whether this build runs under AddressSanitizer, which makes every large allocation a
/// fresh mapping of its own: tests that sample many random inputs take fewer samples there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
inline constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
inline constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

} // namespace vorna::testing
