/*
 * Holds the ids of replies already asked to be marked read, so that their thread stops counting as
 * unread before a snapshot confirms it. An id enters the set in read and leaves it through
 * read_failed or through a snapshot that reports it read. Beside this, loaded turns the legacy
 * file into requests that mark replies unread, and migrated counts their answers. The file is
 * removed when that count runs out; a failed answer keeps it for a later snapshot.
 */
#include "view/model/sidebar/read_state.hpp"

#include "common/json_reader.hpp"
#include "platform/files/folders.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace varnel_desktop::view::model::sidebar {

namespace {

using Seen = std::map<std::string, std::unordered_set<std::string>, std::less<>>;

bool finished(const api::Capture& capture) {
    return capture.reply_status == api::ReplyStatus::done;
}

// A reply whose read state the server doesn't report counts as neither unread here nor read in
// read_on_server.
bool unread_on_server(const api::Capture& capture) {
    return capture.reply_read.has_value() && !*capture.reply_read;
}

bool read_on_server(const api::Capture& capture) {
    return capture.reply_read.value_or(false);
}

// The replies seen under the earlier version, by thread; none when the file can't be read or isn't an
// object of arrays of strings.
std::optional<Seen> read_legacy(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    const auto tree = varnel::json::parse(text.str(), {.max_depth = 4});
    if (!tree || !tree->is(varnel::json::Kind::object)) {
        return std::nullopt;
    }
    Seen seen;
    for (const auto& member : tree->members) {
        if (!member.value.is(varnel::json::Kind::array)) {
            // One wrong member rejects the whole file. An empty or partial result would make
            // loaded take the missing replies for unseen and mark them unread.
            return std::nullopt;
        }
        auto& ids = seen[member.key];
        for (const auto& id : member.value.elements) {
            if (!id.is(varnel::json::Kind::string)) {
                return std::nullopt;
            }
            ids.insert(id.text);
        }
    }
    return seen;
}

} // namespace

ReadState ReadState::load() {
    const auto folder = platform::files::app_folder();
    return load_from(folder ? std::optional(*folder / "read-state.json") : std::nullopt);
}

ReadState ReadState::load_from(const std::optional<std::filesystem::path>& legacy_file) {
    ReadState state;
    std::error_code error;
    // With the error code, a check that fails counts as no file instead of throwing.
    if (legacy_file && std::filesystem::exists(*legacy_file, error)) {
        state.legacy_ = *legacy_file;
    }
    return state;
}

// An id in marked_ no longer waits, although the server still reports it unread until the request
// has taken effect.
bool ReadState::waits(const api::Capture& capture) const {
    return finished(capture) && unread_on_server(capture) &&
           (marked_.empty() || !marked_.contains(capture.id));
}

bool ReadState::is_unread(const api::Conversation& conversation) const {
    return std::ranges::any_of(conversation.captures, [this](const api::Capture& c) { return waits(c); });
}

std::optional<std::vector<std::string>> ReadState::read(const api::Conversation& conversation) {
    std::vector<std::string> taken;
    for (const auto& capture : conversation.captures) {
        // What is over the limit stays out of marked_ and so is found by the next call: 620
        // waiting replies go out as 500 and then 120.
        if (taken.size() == max_ids) {
            break;
        }
        if (waits(capture)) {
            taken.push_back(capture.id);
        }
    }
    if (taken.empty()) {
        return std::nullopt;
    }
    // Marked before the request is even sent, so a second call in the meantime doesn't return the
    // same ids.
    marked_.insert(taken.begin(), taken.end());
    return taken;
}

void ReadState::read_failed(const std::vector<std::string>& capture_ids) {
    for (const auto& id : capture_ids) {
        marked_.erase(id);
    }
}

std::vector<Marking> ReadState::loaded(const std::vector<api::Conversation>& conversations,
                                       std::optional<std::string_view> open_id) {
    // Runs ahead of the early returns below, so marks are cleared on each snapshot whether or not
    // there is a migration. Once cleared, a reply that the server later reports unread shows as
    // unread again.
    for (const auto& conversation : conversations) {
        for (const auto& capture : conversation.captures) {
            if (read_on_server(capture)) {
                marked_.erase(capture.id);
            }
        }
    }
    // While requests are under way, another snapshot must not send them a second time.
    if (!legacy_ || migrating_) {
        return {};
    }
    // A single finished reply without a read state holds back the migration of all threads.
    const bool unreported = std::ranges::any_of(conversations, [](const api::Conversation& conversation) {
        return std::ranges::any_of(conversation.captures, [](const api::Capture& capture) {
            return finished(capture) && !capture.reply_read.has_value();
        });
    });
    if (unreported) {
        return {}; // a server that can't take the migration yet; a later snapshot tries again
    }
    std::vector<Marking> requests;
    if (const auto seen = read_legacy(*legacy_)) {
        static const std::unordered_set<std::string> nothing;
        for (const auto& conversation : conversations) {
            if (open_id && conversation.id == *open_id) {
                continue;
            }
            const auto listed = seen->find(conversation.id);
            const auto& seen_here = listed != seen->end() ? listed->second : nothing;
            std::vector<std::string> ids;
            for (const auto& capture : conversation.captures) {
                // Corrects the one difference that matters: the server says read, but the file
                // doesn't list the reply as seen.
                if (finished(capture) && read_on_server(capture) && !seen_here.contains(capture.id)) {
                    ids.push_back(capture.id);
                }
            }
            // 1200 ids become the ranges 0 to 500, 500 to 1000 and 1000 to 1200.
            for (std::size_t from = 0; from < ids.size(); from += max_ids) {
                const auto to = std::min(ids.size(), from + max_ids);
                requests.push_back({conversation.id,
                                    {ids.begin() + static_cast<std::ptrdiff_t>(from),
                                     ids.begin() + static_cast<std::ptrdiff_t>(to)}});
            }
        }
    }
    // Nothing to send, be it that the file matches the server or that it gave no usable list: no
    // answer will come to end the migration, so it ends here.
    if (requests.empty()) {
        finish_migration();
        return {};
    }
    migrating_ = requests.size();
    return requests;
}

void ReadState::migrated(bool ok) {
    // Of three requests, the first two successes count 3 down to 2 and 1, and the third finishes.
    if (ok && migrating_ && *migrating_ > 1) {
        --*migrating_;
        return;
    }
    if (ok && migrating_) {
        finish_migration();
        return;
    }
    migrating_.reset(); // the file stays: the next snapshot runs the migration again
}

void ReadState::finish_migration() {
    if (legacy_) {
        std::error_code ignored;
        // If removal fails, the path is still forgotten for this run; a later load finds the file
        // and remembers it again.
        std::filesystem::remove(*legacy_, ignored);
    }
    legacy_.reset();
    migrating_.reset();
}

} // namespace varnel_desktop::view::model::sidebar
