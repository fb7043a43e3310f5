/*
 * Builds the compact JSON bodies of the small action answers. An ordered JSON value keeps keys in
 * the order they are assigned, so moving an assignment changes the bytes a client receives.
 */
#include "server/http/routes/answers.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::http::routes {
namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 is replaced rather than thrown on, so a title with broken bytes still gives an
// answer.
std::string dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

std::string write(const Done&) {
    return R"({"ok":true})";
}

std::string write(const Sent& sent) {
    Json out;
    out["capture"] = sent.capture;
    return dump(out);
}

std::string write(const Renamed& renamed) {
    Json out;
    out["ok"] = true;
    out["title"] = renamed.title;
    return dump(out);
}

std::string write(const MarkedRead& marked) {
    Json out;
    out["ok"] = true;
    out["changed"] = marked.changed;
    return dump(out);
}

} // namespace varnel_server::http::routes
