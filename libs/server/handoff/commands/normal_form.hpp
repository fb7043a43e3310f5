#pragma once
// The one form in which handoff commands, target names and project names are compared, and the one rule by
// which a reply's numbered list is picked from. Spoken words vary in case, spacing and punctuation, and a
// transcriber may write "T3" as "t three": both sides of every comparison go through `normalized`.

#include "server/handoff/records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::handoff::commands {

// Trimmed of Unicode white space, less its trailing ".", "!" and "?", lower-cased in full, with one blank
// between words, and "t three" and "t 3" written "t3" (a plain substring replacement).
std::string normalized(std::string_view text);

// The text as a position in a list: digits only, at most one leading "+", within 64 bits.
std::optional<std::uint64_t> read_position(std::string_view choice);

// The item at the 1-based position the choice names, else the one item that answers to it by name; none
// when no item or more than one answers.
template <class Item, class NameTest>
std::optional<Item> list_choice(std::string_view choice, const std::vector<Item>& items, NameTest&& named) {
    if (const auto position = read_position(choice);
        position && *position >= 1 && *position <= items.size()) {
        return items[static_cast<std::size_t>(*position - 1)];
    }
    const Item* found = nullptr;
    for (const Item& item : items) {
        if (!named(item, choice)) {
            continue;
        }
        if (found) {
            return std::nullopt; // the name is ambiguous
        }
        found = &item;
    }
    if (!found) {
        return std::nullopt;
    }
    return *found;
}

// Name tests for a choice already in normal form: a project answers to its name, its display label or its
// id; a target to its name, or to its id given exactly as stored.
bool project_named(const Project& project, std::string_view choice);
bool identity_named(const Identity& identity, std::string_view choice);

} // namespace varnel_server::handoff::commands
