/*
 * Guesses a thread's project by looking for project folders and names in its lower-cased text.
 * `suggest_project` drives the search: it gathers the transcripts and the title, runs `suggest`
 * over them from the most to the least telling evidence, and stops at the first pass that finds
 * something. `suggest` asks `named` about one project at a time, and `named` relies on `mentions`
 * for whole-word matches. Both sides are lower-cased before they meet, since the matching itself
 * is by bytes. Returned pointers point into the caller's span and last only as long as its
 * projects.
 */
#include "server/handoff/project_selection/project_selection.hpp"

#include "common/text.hpp"
#include "server/handoff/brief/brief.hpp"
#include "server/handoff/commands/context.hpp"

#include <algorithm>

namespace varnel_server::handoff::project_selection {
namespace {

namespace text = varnel::text;

bool one_of(char32_t c, std::u32string_view set) {
    return set.find(c) != std::u32string_view::npos;
}

// The scalar that ends just before byte `end` of valid UTF-8.
char32_t scalar_before(std::string_view text, std::size_t end) {
    // Needs `end` above 0. Continuation bytes have the form 10xxxxxx, so stepping back over them
    // reaches the lead byte: for "é" (C3 A9) with `end` 2, `start` goes from 1 to 0.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0U) == 0x80U) {
        --start;
    }
    return text::next_scalar(text, start);
}

char32_t scalar_at(std::string_view text, std::size_t pos) {
    return text::next_scalar(text, pos);
}

bool free_before(std::string_view text, std::size_t at) {
    if (at == 0) {
        return true;
    }
    const char32_t c = scalar_before(text, at);
    return !text::is_alphanumeric(c) && !one_of(c, U"-./_");
}

// A full stop right after the word is looked through: it may end the sentence, or begin a file extension.
bool free_after(std::string_view text, std::size_t end) {
    if (end == text.size()) {
        return true;
    }
    const char32_t c = scalar_at(text, end);
    if (c != U'.') {
        return !text::is_alphanumeric(c) && !one_of(c, U"-_");
    }
    if (end + 1 == text.size()) {
        return true;
    }
    // With "foo" as the word, "foo. Then" is free, while "foo.js" and "foo..." are not.
    const char32_t next = scalar_at(text, end + 1);
    return !text::is_alphanumeric(next) && !one_of(next, U"-._");
}

// The needle must not be empty: `end` would equal `pos` and the loop could stay in place for good.
// A match glued to other text does not end the search, so "foobar and foo" still finds "foo" at
// its second place.
bool found_whole(std::string_view text, std::string_view needle) {
    for (std::size_t pos = 0; (pos = text.find(needle, pos)) != std::string_view::npos;) {
        const std::size_t end = pos + needle.size();
        if (free_before(text, pos) && free_after(text, end)) {
            return true;
        }
        pos = end;
    }
    return false;
}

// "/srv/Foo/" gives "/srv/foo", and "/" gives an empty text, which neither way of naming a project
// accepts.
std::string folder_of(const Project& project) {
    std::string_view root = project.workspace_root;
    while (!root.empty() && root.back() == '/') {
        root.remove_suffix(1);
    }
    return text::to_lower(root);
}

bool telling_word(std::string_view word) {
    return text::scalar_count(word) >= 3 && std::ranges::find(generic_words, word) == generic_words.end();
}

// Strictly, "/srv/foo" is also named by "/srv/foo/src", since a slash may follow, but not by
// "/srv/foo-old". Loosely, the name and the last folder part are tried, each only if it has three
// characters and is not a generic word.
bool named(const Project& project, std::string_view said, bool strict) {
    const std::string folder = folder_of(project);
    if (strict) {
        return folder.size() >= 2 && mentions(said, folder);
    }
    const std::string name = text::to_lower(project.name);
    const auto slash = folder.rfind('/');
    const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
    return std::ranges::any_of(std::array<std::string_view, 2>{name, last}, [&said](std::string_view word) {
        return telling_word(word) && mentions(said, word);
    });
}

// The line break between transcripts keeps the last word of one from being glued to the first word
// of the next, which would hide both from `mentions`.
std::string context_text(const wire::Conversation& thread) {
    std::string joined;
    bool first = true;
    for (const auto& capture : thread.captures) {
        const auto context = commands::context_capture(capture);
        if (!context || !context->transcript) {
            continue;
        }
        if (!first) {
            joined += '\n';
        }
        joined += *context->transcript;
        first = false;
    }
    return text::to_lower(joined);
}

} // namespace

bool mentions(std::string_view text, std::string_view needle) {
    if (needle.empty()) {
        return false;
    }
    // Looking at the characters around a match needs valid UTF-8, so broken text is repaired into
    // a copy first.
    if (!text::is_valid_utf8(text)) {
        return found_whole(text::from_bytes_lossy(text), needle);
    }
    return found_whole(text, needle);
}

std::vector<const Project*> suggest(std::span<const Project> projects, std::string_view text, bool strict) {
    std::vector<const Project*> found;
    for (const auto& project : projects) {
        if (named(project, text, strict)) {
            found.push_back(&project);
        }
    }
    return found;
}

const Project* suggest_project(const wire::Conversation& thread, std::span<const Project> projects) {
    // A lone project is picked without being named anywhere in the thread.
    if (projects.size() == 1) {
        return &projects.front();
    }
    if (projects.empty()) {
        return nullptr;
    }
    const std::string said = context_text(thread);
    const std::string title = text::to_lower(brief::title(thread));
    struct Pass {
        std::string_view text;
        bool strict;
    };
    for (const Pass pass : {Pass{said, true}, Pass{said, false}, Pass{title, true}, Pass{title, false}}) {
        const auto found = suggest(projects, pass.text, pass.strict);
        if (found.size() == 1) {
            return found.front();
        }
        // A tie is not handed to a later pass, whose evidence is weaker. If "/srv/foo" and
        // "/srv/foo/app" are both projects, a thread that says the longer path names both and gets
        // no suggestion.
        if (found.size() > 1) {
            return nullptr;
        }
    }
    return nullptr;
}

std::map<std::string, std::string> suggest_projects_by_target(const wire::Conversation& thread,
                                                              std::span<const Project> projects) {
    std::map<std::string, std::vector<Project>> by_connection;
    for (const auto& project : projects) {
        if (project.connection_id) {
            by_connection[*project.connection_id].push_back(project);
        }
    }
    std::map<std::string, std::string> picks;
    // The picks point into `by_connection`, so only their ids leave this function. A connection
    // that lists one project yields that project whatever the thread says.
    for (const auto& [connection, listed] : by_connection) {
        if (const Project* pick = suggest_project(thread, listed)) {
            picks.emplace(connection, pick->id);
        }
    }
    return picks;
}

std::vector<Project> projects_of_target(std::span<const Project> projects,
                                        const std::optional<std::string>& target_id) {
    std::vector<Project> offered;
    if (!target_id) {
        return offered;
    }
    for (const auto& project : projects) {
        const std::string_view owner =
            project.connection_id ? std::string_view(*project.connection_id) : legacy_target;
        if (owner == *target_id) {
            offered.push_back(project);
        }
    }
    return offered;
}

const Project* project_by_id(std::span<const Project> projects, std::string_view id) {
    const auto found = std::ranges::find(projects, id, &Project::id);
    return found == projects.end() ? nullptr : &*found;
}

} // namespace varnel_server::handoff::project_selection
