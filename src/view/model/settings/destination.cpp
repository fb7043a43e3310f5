/*
 * Reads the server's list of destinations in two stages: the text is parsed into a JSON tree, then
 * the array's elements are read into rows through a table of fields. A failure in either stage is
 * returned as a sentence in place of the rows, so a caller gets the whole list or none of it.
 */
#include "view/model/settings/destination.hpp"

#include "common/json_fields.hpp"

namespace varnel_desktop::view::model::settings {

namespace {

namespace json = varnel::json;

using json::Presence;

[[nodiscard]] json::Read<Destination> read_one(const json::Value& value) {
    Destination row;
    const json::Field fields[] = {
        {"name", Presence::required, json::into(row.name, json::read_string)},
        {"configured", Presence::required, json::into(row.configured, json::read_bool)},
        {"reachable", Presence::required, json::into(row.reachable, json::read_bool)},
        {"url", Presence::optional,
         [&](const json::Value& v) -> json::Done {
             // A null `url` counts as a missing one: `row.url` stays empty and the row is still
             // read.
             if (v.is(json::Kind::null)) {
                 return {};
             }
             return json::assign(row.url, json::read_string(v));
         }},
        {"detail", Presence::required, json::into(row.detail, json::read_string)},
    };
    if (auto read = json::read_object(value, fields); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return row;
}

} // namespace

std::expected<std::vector<Destination>, std::string> read_destinations(std::string_view body) {
    const auto tree = json::parse(body);
    if (!tree) {
        return std::unexpected(tree.error().to_string());
    }
    auto rows = json::read_array(*tree, read_one);
    if (!rows) {
        return std::unexpected(rows.error().located());
    }
    return std::move(*rows);
}

} // namespace varnel_desktop::view::model::settings
