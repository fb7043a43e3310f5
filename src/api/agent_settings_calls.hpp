#pragma once
// The agent picker's two requests to the local server, blocking, for a background task: the settings of one
// scope loaded (GET) and a choice saved (PUT). A scope is one thread's own choice, or the default for new
// threads. Each call is given 35 s in all. Every failure is the sentence shown under the picker.
//
// Usage:
//     const std::string url = api::agent_settings_url(base, thread_id);
//     auto settings = api::load_agent_settings(url, api::token());
//     auto saved = api::save_agent_selection(url, api::token(), {"codex", "gpt-5"});

#include "api/agent_settings.hpp"
#include "api/client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::api {

// The server address as given, then "/agent-settings", or "/conversations/{id}/agent-settings" with the id
// encoded byte by byte: ASCII letters, digits and "-" as they are, every other byte as "%XX".
[[nodiscard]] std::string agent_settings_url(std::string_view base,
                                             const std::optional<std::string>& conversation);

// "Agent settings unavailable: …" when the call fails or is answered 400 to 599; the reader's own text when
// the answer is no readable settings record.
[[nodiscard]] Result<AgentSettings> load_agent_settings(const std::string& url,
                                                        const std::optional<std::string>& token);

// Success for 200 to 299 (the body unread). Otherwise the server's `error` text when the answer is a JSON
// object that has one, else "Could not save agent selection"; a call that fails gives the client's text.
[[nodiscard]] Result<void> save_agent_selection(const std::string& url,
                                                const std::optional<std::string>& token,
                                                const AgentSelection& selection);

} // namespace varnel_desktop::api
