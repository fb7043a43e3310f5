/*
 * Asks the environment, the account database, the host name call and /proc for strings that point
 * to the user or the computer. identifying_values() runs the helpers one after another, and a
 * helper whose source has nothing returns nullopt or adds nothing, so one missing source does not
 * stop the others. Paths and host names are repaired to valid UTF-8 on the way, while an
 * ill-formed USER or LOGNAME is left out. The list may hold repeats, and no state is kept between
 * calls.
 */
#include "redaction/this_process.hpp"

#include "redaction/unicode.hpp"

#include <array>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

namespace varnel_redaction {

namespace {

constexpr std::size_t host_name_buffer = 256;
constexpr std::string_view deleted_mark = " (deleted)";

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> home_folder() {
    // An empty HOME counts as unset and falls through to the account entry.
    if (auto home = environment_text("HOME"); home && !home->empty()) {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when the system names no limit, hence the fallback size. The strings of
    // `entry` point into this buffer, so the folder is copied out before it goes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an account entry is reported as 0 with `found` left null, so the return code
    // alone is not enough.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

// The last component of a path, trailing slashes aside; none for the root folder.
std::optional<std::string> last_component(std::string_view path) {
    // "/home/zed/" is cut to "/home/zed" and gives "zed". The size check keeps the single slash of
    // the root folder, whose name then comes out empty.
    while (path.size() > 1 && path.ends_with('/')) {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        return std::nullopt;
    }
    return std::string(name);
}

void add_host_names(std::vector<std::string>& values) {
    std::array<char, host_name_buffer> buffer{};
    if (gethostname(buffer.data(), buffer.size()) != 0) {
        return;
    }
    const std::string_view all(buffer.data(), buffer.size());
    // A name cut to fit the buffer may come without a terminator; it is then left out, not used in
    // part.
    const auto end = all.find('\0');
    if (end == std::string_view::npos || end == 0) {
        return;
    }
    const std::string name = unicode::valid(all.substr(0, end));
    values.push_back(name);
    // "alices-mac.local" adds "alices-mac"; a name without a dot is added a second time whole.
    values.push_back(name.substr(0, name.find('.')));
}

std::optional<std::filesystem::path> executable() {
    std::array<char, PATH_MAX> buffer{};
    const auto length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink() writes no terminator and cuts a long target silently, so a completely filled
    // buffer is treated as a failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    std::string_view path(buffer.data(), static_cast<std::size_t>(length));
    // Linux appends this mark to the link's target once the running program's file has been
    // removed, for instance when it was replaced.
    if (path.ends_with(deleted_mark)) {
        path.remove_suffix(deleted_mark.size());
    }
    return std::filesystem::path(path);
}

} // namespace

std::optional<std::string> app_folder_of(const std::filesystem::path& executable) {
    const auto bin = executable.parent_path();
    if (!executable.is_absolute() || bin.filename() != "bin") {
        return std::nullopt;
    }
    const auto app = bin.parent_path();
    if (app == "/" || app == "/usr" || app == "/usr/local") {
        return std::nullopt;
    }
    return unicode::valid(app.native());
}

std::vector<std::string> identifying_values() {
    std::vector<std::string> values;
    if (const auto home = home_folder()) {
        values.push_back(unicode::valid(*home));
        if (const auto name = last_component(*home)) {
            values.push_back(unicode::valid(*name));
        }
    }
    for (const char* name : {"USER", "LOGNAME"}) {
        // valid() changes only ill-formed bytes, so an equal result shows that the value was valid
        // UTF-8.
        if (const auto value = environment_text(name); value && unicode::valid(*value) == *value) {
            values.push_back(*value);
        }
    }
    add_host_names(values);
    if (const auto program = executable()) {
        if (const auto app = app_folder_of(*program)) {
            values.push_back(*app);
        }
    }
    return values;
}

} // namespace varnel_redaction
