/*
 * Supplies the API key, either the configured one or one read from a key file, and remembers the
 * last one given. KeySource::read goes through discover_hermes_key, which reads the whole file,
 * checks that it is UTF-8 and lets key_in pick the line. Until read_from has set a home folder,
 * read() gives the configured text. The lock covers last_ but not home_, so read_from has to
 * finish before other threads call read().
 */
#include "server/hermes/key_source.hpp"

#include "common/log.hpp"
#include "common/text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace varnel_server::hermes {

namespace {

constexpr std::string_view key_prefix = "API_SERVER_KEY=";

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

KeyFileError read_failure(const std::filesystem::path& file, int error) {
    return {file.string() + ": " + std::generic_category().message(error)};
}

// The whole file; nothing when it does not exist.
[[nodiscard]] std::expected<std::optional<std::string>, KeyFileError>
read_whole(const std::filesystem::path& file) {
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(read_failure(file, errno));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            return std::unexpected(read_failure(file, error));
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace

std::string key_in(std::string_view file_text) {
    std::string_view rest = file_text;
    while (true) {
        // Lines are taken from the end, so the first match is the file's last key line. In
        // "API_SERVER_KEY=a\nAPI_SERVER_KEY=b\n" the empty piece after the final break is passed
        // over, then "b" is returned.
        const auto last_break = rest.rfind('\n');
        std::string_view line = last_break == std::string_view::npos ? rest : rest.substr(last_break + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // A line with leading white space or "export " does not match. A matching line with no
        // value still ends the search and gives the empty key.
        if (line.starts_with(key_prefix)) {
            std::string_view value = varnel::text::trim(line.substr(key_prefix.size()));
            if (!value.empty() && is_quote(value.front())) {
                value.remove_prefix(1);
            }
            // Checked for emptiness again, since a value of a single quote has nothing left after
            // the first removal.
            if (!value.empty() && is_quote(value.back())) {
                value.remove_suffix(1);
            }
            return std::string(value);
        }
        if (last_break == std::string_view::npos) {
            return {};
        }
        rest = rest.substr(0, last_break);
    }
}

std::expected<std::string, KeyFileError> discover_hermes_key(const std::filesystem::path& home) {
    const auto file = home / ".hermes" / ".env";
    auto text = read_whole(file);
    if (!text) {
        return std::unexpected(text.error());
    }
    if (!*text) {
        return std::string();
    }
    if (!varnel::text::is_valid_utf8(**text)) {
        return std::unexpected(KeyFileError{file.string() + ": the file is not UTF-8 text"});
    }
    return key_in(**text);
}

// last_ is initialised from configured_, which works because configured_ is declared first.
KeySource::KeySource(std::string configured) : configured_(std::move(configured)), last_(configured_) {}

void KeySource::read_from(std::optional<std::filesystem::path> home) {
    // home_ stays unset here, so read() never opens a file when a key was configured.
    if (!configured_.empty()) {
        return;
    }
    home_ = std::move(home);
    read();
}

std::string KeySource::read() {
    std::string key = configured_;
    if (home_) {
        auto found = discover_hermes_key(*home_);
        if (found) {
            key = std::move(*found);
        } else {
            varnel::log::warn("varnel_server::agents", "reading the Hermes API key: {}",
                              found.error().text());
            // An earlier key is not kept after a failed read: last() then gives the empty key as
            // well.
            key.clear();
        }
    }
    std::lock_guard lock(mutex_);
    last_ = key;
    return key;
}

std::string KeySource::last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

} // namespace varnel_server::hermes
