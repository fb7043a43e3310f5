#pragma once
// The server token, the bearer check and the /health identity proof.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace boost::asio::ip {
class address;
}

namespace varnel_server::auth {

struct LoadedToken {
    std::string token;
    std::filesystem::path path;
};

struct TokenError {
    std::error_code code;
    std::string text() const { return code.message(); }
};

// The configured token when there is one; else the token file's, made (0600) when missing or blank.
[[nodiscard]] std::expected<LoadedToken, TokenError> load_token(const std::filesystem::path& data_dir,
                                                                const std::string& configured);

bool is_loopback(const boost::asio::ip::address& address);

// Whether a request may pass: a trusted loopback peer, or a bearer credential equal to a non-empty token.
bool authorized(const boost::asio::ip::address* peer, std::optional<std::string_view> authorization,
                std::string_view token, bool trusted);

// The proof for a challenge of 32 to 128 lower-case hex characters; nothing for any other challenge.
std::optional<std::string> health_proof(std::string_view token, std::string_view challenge);

} // namespace varnel_server::auth
