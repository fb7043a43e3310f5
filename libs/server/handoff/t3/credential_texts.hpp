#pragma once
// The five failure texts of the T3 credential store. Every failure of its operations is one of them; the
// system's own error details are never shown.

#include <string_view>

namespace varnel_server::handoff::t3 {

inline constexpr std::string_view storage_unavailable =
    "T3 credential storage is unavailable. Unlock your OS credential store and try again.";
inline constexpr std::string_view files_not_private =
    "T3 credential files must be owned by this account, private, and not symlinks.";
inline constexpr std::string_view storage_busy =
    "T3 credential storage is busy. Try again after the other host operation finishes.";
inline constexpr std::string_view invalid_credential_size = "Invalid T3 credential size.";
inline constexpr std::string_view credential_file_too_large = "T3 credential file is too large.";

} // namespace varnel_server::handoff::t3
