/*
 * Looks for the server's token in the environment, then in a file, and builds the header that
 * carries it. Text from either place must be valid UTF-8 and not blank. A variable that fails this
 * leaves the search to the file; a file that fails it ends the search with none.
 */
#include "api/token.hpp"

#include "common/data_folder.hpp"
#include "common/text.hpp"
#include "platform/files/file_text.hpp"
#include "platform/files/folders.hpp"

#include <cstdlib>
#include <filesystem>

namespace varnel_desktop::api {
namespace {

// The server writes 64 hexadecimal digits and a line feed; anything far longer is not its token.
constexpr std::size_t token_file_limit = 64 * 1024;

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !varnel::text::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> non_blank(std::string_view text) {
    const std::string_view trimmed = varnel::text::trim(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

} // namespace

std::optional<std::string> token() {
    if (auto set = variable("VARNEL_TOKEN")) {
        if (auto trimmed = non_blank(*set)) {
            return trimmed;
        }
    }
    const auto folder = varnel::data_folder::server_data_folder(varnel::data_folder::from_environment,
                                                                platform::files::home_folder());
    if (!folder) {
        return std::nullopt;
    }
    // Asking for one byte more than the limit tells a file of exactly 65,536 bytes, which is
    // accepted, from a longer one, which is refused instead of being cut short.
    const auto text = platform::files::file_text(*folder / "token", token_file_limit + 1);
    if (!text || text->size() > token_file_limit || !varnel::text::is_valid_utf8(*text)) {
        return std::nullopt;
    }
    return non_blank(*text);
}

varnel::http_client::Header bearer(std::string_view token) {
    return {"Authorization", "Bearer " + std::string(token)};
}

} // namespace varnel_desktop::api
