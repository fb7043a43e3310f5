#pragma once
// Whether the drawer may offer to open a finished launch's thread link: only an https address on T3 Code's
// web host, exactly `/threads/{a}/{b}` with two plain segments, without a query or a fragment. Anything
// else the server passed on (another host, a port, user information, an encoded "/" or "..") is shown as
// text only.

#include <string_view>

namespace varnel_desktop::view::model::handoff {

inline constexpr std::string_view t3_web_host = "app.t3.codes";

[[nodiscard]] bool safe_thread_url(std::string_view url);

} // namespace varnel_desktop::view::model::handoff
