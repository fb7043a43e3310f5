#pragma once
// Which links of an agent's reply may be opened (on a click, never by themselves): https anywhere, and http
// only to this computer's loopback addresses. Everything else (file, javascript, data, a relative path, http
// to another host) is refused.

#include <string_view>

namespace varnel_desktop::view::model::thread {

bool link_allowed(std::string_view url);

} // namespace varnel_desktop::view::model::thread
