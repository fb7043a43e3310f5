#pragma once
// Which link to a new thread, as T3 hands it back, the server passes on to be shown and opened: only one to
// the T3 web app's own page of exactly that thread, so that an answer cannot slip another site, a port or a
// query behind a "thread" link.

#include <string_view>

namespace varnel_server::handoff::t3_client {

// The T3 web app's public host.
inline constexpr std::string_view thread_link_host = "app.t3.codes";

// True for https://{thread_link_host}/threads/{any segment}/{thread id, form-encoded}, with no port, user,
// password, query or fragment (an empty query or fragment counts as one).
bool safe_thread_link(std::string_view link, std::string_view thread_id);

} // namespace varnel_server::handoff::t3_client
