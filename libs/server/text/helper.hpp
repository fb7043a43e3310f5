#pragma once
// One answer from a text helper program: start it, write the input, read the whole output, wait for the exit,
// all within a time limit. A run that is abandoned for any reason kills its process.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace varnel_server::text::helper {

inline constexpr std::size_t max_answer_bytes = 1048576;
inline constexpr std::chrono::seconds default_limit{30};

struct HelperError {
    enum class Kind { io, no_model, failed, too_large, timed_out };
    Kind kind;
    std::filesystem::path path;
    std::string detail;                // the I/O error text, or the exit status text
    std::chrono::milliseconds limit{}; // for timed out

    std::string text() const;
};

[[nodiscard]] boost::asio::awaitable<std::expected<std::string, HelperError>>
run_within(std::filesystem::path path, std::string input, std::chrono::milliseconds limit);

[[nodiscard]] boost::asio::awaitable<std::expected<std::string, HelperError>> run(std::filesystem::path path,
                                                                                  std::string input);

// The answer, or nothing after logging every failure but a missing on-device model.
boost::asio::awaitable<std::optional<std::string>> answer(std::filesystem::path path, std::string input,
                                                          std::chrono::milliseconds limit = default_limit);

// Whether a helper is configured and something is at its path (its metadata can be read).
bool is_present(const std::filesystem::path& path);

} // namespace varnel_server::text::helper
