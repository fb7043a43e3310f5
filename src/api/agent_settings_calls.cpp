/*
 * Builds the address of a settings scope and carries out the load and the save against it. Both
 * calls start from the shared GET builder and stop there if it fails. Loading goes through the
 * shared client, which turns error statuses into failures; saving uses a client of its own that
 * lets them through, because the sentence to show may be in the answer's body.
 */
#include "api/agent_settings_calls.hpp"

#include "api/get.hpp"
#include "common/json_reader.hpp"

#include <array>
#include <chrono>

namespace varnel_desktop::api {
namespace {

constexpr Duration whole_call = std::chrono::seconds(35);
// Far above any catalog a server lists; a longer answer is no settings record.
constexpr std::size_t settings_body_limit = 1 << 20;

// Compares ASCII ranges directly, since the result of isalnum depends on the locale.
bool kept_as_is(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '-';
}

// Dots, slashes and every other byte are escaped, so that no id can take the request to another route.
std::string encoded(std::string_view id) {
    static constexpr std::array<char, 16> digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                    '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string out;
    out.reserve(id.size());
    for (const char c : id) {
        // Where char is signed, a byte above 0x7F would be negative, and the shift below would
        // then index outside the table.
        const auto byte = static_cast<unsigned char>(c);
        if (kept_as_is(byte)) {
            out.push_back(c);
            continue;
        }
        out.push_back('%');
        // High four bits first: "/" is 0x2F and becomes "%2F"; "é" in UTF-8 is two bytes and
        // becomes "%C3%A9".
        out.push_back(digits[byte >> 4U]);
        out.push_back(digits[byte & 0x0FU]);
    }
    return out;
}

// None when the body is no JSON object or its error is missing or not a string, which lets the
// caller fall back on its own sentence.
std::optional<std::string> error_text(std::string_view body) {
    const auto parsed = varnel::json::parse(body);
    if (!parsed || !parsed->is(varnel::json::Kind::object)) {
        return std::nullopt;
    }
    const auto* error = parsed->find("error");
    if (error == nullptr || !error->is(varnel::json::Kind::string)) {
        return std::nullopt;
    }
    return error->text;
}

Settings save_settings() {
    Settings settings = http_config();
    settings.overall = whole_call;
    // If error statuses failed the call, a refused save would arrive without the answer whose body
    // error_text reads.
    settings.error_statuses_fail = false;
    return settings;
}

} // namespace

std::string agent_settings_url(std::string_view base, const std::optional<std::string>& conversation) {
    std::string url(base);
    if (conversation) {
        url += "/conversations/";
        url += encoded(*conversation);
    }
    url += "/agent-settings";
    return url;
}

Result<AgentSettings> load_agent_settings(const std::string& url, const std::optional<std::string>& token) {
    auto request = get(url, token);
    if (!request) {
        return std::unexpected("Agent settings unavailable: " + request.error().text);
    }
    // Set on this request alone, so other calls through the shared client keep their own limit.
    request->limits.overall = whole_call;
    const auto answer =
        shared_client().fetch(std::move(*request), FetchOptions{.max_body = settings_body_limit});
    if (!answer) {
        return std::unexpected("Agent settings unavailable: " + answer.error().text);
    }
    return read_agent_settings(answer->body);
}

Result<void> save_agent_selection(const std::string& url, const std::optional<std::string>& token,
                                  const AgentSelection& selection) {
    // Built as the shared GET is, so that the token goes only to a server that proved it holds it.
    auto request = get(url, token);
    if (!request) {
        return std::unexpected(request.error().text);
    }
    // The address and whatever headers get() has set stay; the content type is added to them, and
    // the method and body are replaced.
    request->method = "PUT";
    request->headers.push_back({"Content-Type", "application/json; charset=utf-8"});
    request->body = write_selection(selection);
    const Client client(save_settings());
    const auto answer = client.fetch(std::move(*request));
    if (!answer) {
        return std::unexpected(answer.error().text);
    }
    // As error statuses don't fail this call, success is tested here: 204 is a success, while 409
    // goes on to the error text.
    if (answer->status >= 200 && answer->status <= 299) {
        return {};
    }
    return std::unexpected(error_text(answer->body).value_or("Could not save agent selection"));
}

} // namespace varnel_desktop::api
