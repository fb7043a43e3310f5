#pragma once
// Whether bytes are whole UTF-8 text.

#include <string_view>

namespace varnel_desktop::diagnostics::ips {

bool is_utf8(std::string_view bytes);

} // namespace varnel_desktop::diagnostics::ips
