/*
 * Builds a desktop-entry file, replaces it on disk and reads it back to tell its state. Writing
 * and recognising share exec_value: write puts its result after `Exec=`, and state compares the
 * file's still escaped value with the same result. A change to the quoting therefore makes entries
 * it affects read as missing until they are written again. Nothing is kept between calls.
 */
#include "platform/session/autostart.hpp"

#include "common/descriptor.hpp"
#include "common/private_folder.hpp"
#include "common/text.hpp"
#include "platform/files/file_text.hpp"
#include "platform/files/folders.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>

namespace varnel_desktop::platform::session::autostart {

namespace {

// `%` isn't among these: it is doubled whether the argument is quoted or not, so `50%` becomes
// `50%%` without quotes.
constexpr std::string_view reserved = " \t\n\r\"'\\><~|&;$*?#()`";

std::string errno_text() {
    return std::error_code(errno, std::system_category()).message();
}

std::string shown(const std::filesystem::path& file) {
    return varnel::text::from_bytes_lossy(file.native());
}

// `exec` stays none without an `Exec` line, and none equals no command, so state calls such a file
// missing.
struct Keys {
    std::optional<std::string> exec;
    bool switched_off = false;
};

// The keys of the `[Desktop Entry]` group that say what the entry starts and whether it is switched off.
Keys read_keys(std::string_view text) {
    Keys keys;
    bool in_entry = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = varnel::text::trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with('[')) {
            // Any other group header ends the reading, so the `Exec` of a further group, such as a
            // desktop action, isn't taken for the entry's own.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!in_entry || line.starts_with('#') || equals == std::string_view::npos) {
            continue;
        }
        // Split at the first `=` only: `Exec = env A=1` gives the key `Exec` and the value `env
        // A=1`.
        const auto key = varnel::text::trim(line.substr(0, equals));
        const auto value = varnel::text::trim(line.substr(equals + 1));
        if (key == "Exec") {
            // A repeated `Exec` replaces the earlier one, whereas one switched-off key is enough
            // and no later line takes it back.
            keys.exec = std::string(value);
        } else if ((key == "Hidden" && value == "true") ||
                   (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            keys.switched_off = true;
        }
    }
    return keys;
}

} // namespace

std::optional<std::filesystem::path> folder() {
    if (auto config = files::config_home()) {
        return *config / "autostart";
    }
    return std::nullopt;
}

std::string exec_argument(std::string_view argument) {
    const bool quoted = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    if (quoted) {
        out += '"';
    }
    for (const char c : argument) {
        // Inside quotes `a$b` is written as `"a\$b"`; an unquoted argument can't hold these four,
        // as each of them is reserved.
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            out += '\\';
        }
        if (c == '%') {
            out += '%';
        }
        out += c;
    }
    if (quoted) {
        out += '"';
    }
    return out;
}

std::string exec_value(const std::vector<std::string>& command) {
    std::string line;
    for (const auto& argument : command) {
        if (!line.empty()) {
            line += ' ';
        }
        line += exec_argument(argument);
    }
    // The second layer works on the finished line, quotes included: the argument `a\b` is `"a\\b"`
    // after quoting and `"a\\\\b"` in the file.
    std::string value;
    for (const char c : line) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

std::string entry_text(const Entry& entry) {
    return fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\nNoDisplay=true\n"
                       "X-GNOME-Autostart-enabled=true\n",
                       entry.name, exec_value(entry.command));
}

State state(const Entry& entry) {
    const auto text = files::file_text(entry.file, 64 * 1024);
    if (!text) {
        return text.error() == std::errc::no_such_file_or_directory ? State::missing : State::unreadable;
    }
    const Keys keys = read_keys(*text);
    // Compared before the switch is looked at, so a switched-off entry that starts something else
    // is missing, not switched off.
    if (keys.exec != exec_value(entry.command)) {
        return State::missing;
    }
    return keys.switched_off ? State::switched_off : State::enabled;
}

std::expected<void, std::string> write(const Entry& entry) {
    // The session's folder is shared with other programs: made private when missing, else left as it is.
    if (auto made = varnel::files::make_folders(entry.file.parent_path()); !made) {
        return std::unexpected(
            fmt::format("couldn't make {}: {}", shown(entry.file.parent_path()), made.error().message()));
    }
    // Beside the target, so that both are in one folder and the rename can replace the old file in
    // a single step.
    auto temporary = entry.file;
    temporary += ".tmp";
    const std::string text = entry_text(entry);
    // O_TRUNC empties what an interrupted write left under this name; O_NOFOLLOW makes the open
    // fail if the name is a symbolic link.
    varnel::Descriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The mode given to open counts only for a file it creates; fchmod sets it on a leftover file
    // too.
    if (!file.is_open() || ::fchmod(file.get(), 0600) != 0) {
        return std::unexpected(fmt::format("couldn't write {}: {}", shown(temporary), errno_text()));
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        // One call may take only part of the text, so the loop goes on with the rest; an
        // interrupted call is simply repeated.
        const ssize_t written = ::write(file.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return std::unexpected(fmt::format("couldn't write {}: {}", shown(temporary), errno_text()));
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // Closed before the rename: an error reported only at closing then leaves the old entry in
    // place.
    if (file.close() != 0 || ::rename(temporary.c_str(), entry.file.c_str()) != 0) {
        return std::unexpected(fmt::format("couldn't write {}: {}", shown(entry.file), errno_text()));
    }
    return {};
}

std::expected<void, std::string> remove(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fmt::format("couldn't remove {}: {}", shown(file), errno_text()));
    }
    return {};
}

} // namespace varnel_desktop::platform::session::autostart
