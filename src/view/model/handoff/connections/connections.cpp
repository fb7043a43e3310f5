/*
 * Looks up connections, builds the requests that change them and checks names. Building a request
 * sends nothing and leaves the list as it is.
 */
#include "view/model/handoff/connections/connections.hpp"

#include "common/text.hpp"
#include "view/model/handoff/endpoint.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_desktop::view::model::handoff::connections {
namespace {

constexpr std::size_t longest_name = 80;

std::string_view method_of(ConnectionAction action) {
    switch (action) {
    case ConnectionAction::Add:
    case ConnectionAction::Pair:
        return "POST";
    case ConnectionAction::Rename:
        return "PATCH";
    case ConnectionAction::Remove:
        return "DELETE";
    }
    return "POST";
}

} // namespace

// The pointer refers into `connections` and must not be kept across a change of that list.
const Connection* Connections::find(const std::optional<std::string>& id) const {
    if (!id) {
        return nullptr;
    }
    const auto found = std::ranges::find(connections, *id, &Connection::id);
    return found == connections.end() ? nullptr : &*found;
}

ConnectionChange connection_change(ConnectionAction action, std::string_view id,
                                   std::optional<std::string> body) {
    std::string path(connections_path);
    // Pairing "c 1" gives "/handoff/t3/connections/c%201/pair", while adding uses the bare list
    // path.
    if (action != ConnectionAction::Add) {
        path += fmt::format("/{}", path_segment(id));
    }
    if (action == ConnectionAction::Pair) {
        path += "/pair";
    }
    // A body passed for a removal is dropped.
    if (action == ConnectionAction::Remove) {
        body.reset();
    }
    return ConnectionChange{.action = action,
                            .method = std::string(method_of(action)),
                            .path = std::move(path),
                            .body = std::move(body)};
}

bool valid_name(std::string_view name) {
    // Scalars are counted, not bytes: 80 letters "é" take 160 bytes in UTF-8 and still pass.
    const std::size_t length = varnel::text::scalar_count(name);
    return length >= 1 && length <= longest_name;
}

} // namespace varnel_desktop::view::model::handoff::connections
