/*
 * Turns the list of report names into one JSON object and back, without touching any file.
 */
#include "diagnostics/seen.hpp"

#include "common/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace varnel_desktop::diagnostics {

Seen seen_from_json(std::string_view text) {
    const auto tree = varnel::json::parse(text, {.quote_input = false});
    if (!tree || !tree->is(varnel::json::Kind::object)) {
        return {};
    }
    const auto* list = tree->find("ips");
    if (list == nullptr || !list->is(varnel::json::Kind::array)) {
        return {};
    }
    Seen seen;
    for (const auto& name : list->elements) {
        if (!name.is(varnel::json::Kind::string)) {
            // One entry of another kind discards the names gathered before it too; the result is
            // never a partial list.
            return {};
        }
        seen.ips.push_back(name.text);
    }
    return seen;
}

std::string to_json(const Seen& seen) {
    nlohmann::ordered_json out;
    out["ips"] = seen.ips;
    // File names need not be UTF-8: `replace` writes U+FFFD where dump would otherwise throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace varnel_desktop::diagnostics
