#pragma once
// Build-time texts.

namespace isopow {

// Where users send their results and problem reports.
inline constexpr const char* ContactAddress = ISOPOW_CONTACT_ADDRESS;
// The work server used when the settings name none.
inline constexpr const char* DefaultServerName = ISOPOW_DEFAULT_SERVER;
inline constexpr const char* ProgramTitle = "Isopow 4.18";
inline constexpr const char* ProgramVersion = "4.18";

}  // namespace isopow
