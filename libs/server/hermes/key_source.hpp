#pragma once
// Where the Hermes API key comes from when the configuration gives none: the line API_SERVER_KEY=… of
// Hermes's own key file, ".hermes/.env" in the user's home folder.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::hermes {

struct KeyFileError {
    std::string message; // the file and what went wrong reading it

    std::string text() const { return message; }
};

// The key in the key file under `home`; empty when the file or its key line is missing. A file that exists
// but cannot be read as text is an error.
[[nodiscard]] std::expected<std::string, KeyFileError> discover_hermes_key(const std::filesystem::path& home);

// The key a key file's text gives. The last line that begins exactly with "API_SERVER_KEY=" counts: its value
// trimmed of white space, then one quote (" or ') taken off each end if there is one; no escapes, comments
// or expansion.
std::string key_in(std::string_view file_text);

// The key as the agent registry keeps it: the configured one, or, when none was configured, the one read
// again from the key file at every ask, so a key added while the server runs is picked up without a restart.
class KeySource {
public:
    explicit KeySource(std::string configured);

    // From now on the key is read from under `home`, unless one was configured; reads it at once.
    void read_from(std::optional<std::filesystem::path> home);
    // The key to use now. A key file that cannot be read is logged and gives the empty key.
    std::string read();
    // The key the last read gave.
    std::string last() const;

private:
    std::string configured_;
    std::optional<std::filesystem::path> home_;
    mutable std::mutex mutex_; // only for taking or replacing last_, never across the file read
    std::string last_;
};

} // namespace varnel_server::hermes
