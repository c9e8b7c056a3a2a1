// The program's outside links. Set when the program is built (CMake cache settings
// KESTRUM_PRODUCT_PAGE_URL and the four beside it; see docs/app.md); the defaults lie under
// the reserved example domain.
#pragma once

namespace kestrum::app {

inline constexpr const char* ProductPageUrl = KESTRUM_PRODUCT_PAGE_URL;
inline constexpr const char* UserGuideUrl = KESTRUM_USER_GUIDE_URL;
inline constexpr const char* CompanyPageUrl = KESTRUM_COMPANY_PAGE_URL;
inline constexpr const char* SupportPageUrl = KESTRUM_SUPPORT_PAGE_URL;
inline constexpr const char* SupportMailAddress = KESTRUM_SUPPORT_MAIL_ADDRESS;

}  // namespace kestrum::app
