/*
 * Loads the server's token and decides whether a request may pass with it. The configured token
 * comes first, then the one in the data folder's token file; failing both, a random one is made
 * and written there, so that the next start finds it. The request check compares a bearer
 * credential with that token, unless a trusted loopback peer passes without one, and the health
 * proof answers a challenge from the same token. No state is kept here: callers hand the token in
 * with each call.
 */
#include "server/auth.hpp"

#include "common/crypto.hpp"
#include "common/descriptor.hpp"
#include "common/encoding.hpp"
#include "common/identity.hpp"
#include "common/log.hpp"
#include "common/private_folder.hpp"
#include "common/text.hpp"

#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel_server::auth {
namespace {

// Reads errno, so it must be called straight after the failed system call, before another call can
// change it.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Reads the whole file; a missing file is no error and gives nothing.
[[nodiscard]] std::expected<std::optional<std::string>, std::error_code>
read_token_file(const std::filesystem::path& path) {
    const varnel::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) {
        if (errno == ENOENT) {
            return std::optional<std::string>{};
        }
        return std::unexpected(last_error());
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return std::unexpected(last_error());
    }
    // A folder or device at this path is an error, so the loop below reads regular files only.
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // A token others can read is no secret: the file is made the owner's only, and that is said.
    if ((info.st_mode & 077) != 0) {
        // Changed through the open descriptor, so the mode lands on the very file being read even
        // if the path is replaced meanwhile.
        if (::fchmod(file.get(), 0600) != 0) {
            return std::unexpected(last_error());
        }
        varnel::log::warn("server", "{} could be read by others (mode {:o}); it is now 0600", path.string(),
                          info.st_mode & 0777);
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    // An error rather than a blank result: load_token then stops and leaves the file as it is
    // instead of writing a new token over it.
    if (!varnel::text::is_valid_utf8(content)) {
        return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    }
    return std::optional<std::string>(std::move(content));
}

[[nodiscard]] std::expected<void, std::error_code> write_token_file(const std::filesystem::path& path,
                                                                    std::string_view token) {
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link. O_TRUNC drops what a
    // blank file held.
    varnel::Descriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.is_open()) {
        return std::unexpected(last_error());
    }
    // An existing file keeps its mode on open: make it private before the secret goes in.
    if (::fchmod(file.get(), 0600) != 0) {
        return std::unexpected(last_error());
    }
    std::string content(token);
    content.push_back('\n');
    // write may take fewer bytes than asked, so the loop goes on with what is left.
    std::string_view rest = content;
    while (!rest.empty()) {
        const ssize_t n = ::write(file.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closing can report a write error that write did not, so success is told only after it.
    if (file.close() != 0) {
        return std::unexpected(last_error());
    }
    return {};
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Gives the credential of a "Bearer" header, the scheme in any case, without the blanks around it;
// an empty view stands for a missing or different header. The view points into the header's own
// text. For example "BEARER  abc " gives "abc".
std::string_view bearer_credential(std::optional<std::string_view> header) {
    if (!header) {
        return {};
    }
    // "bearer" has six letters, so the first blank must be at index 6: "Basic abc" has it at 5 and
    // gives nothing. This also keeps the loop below within the header.
    const std::size_t blank = header->find(' ');
    if (blank == std::string_view::npos || blank != 6) {
        return {};
    }
    constexpr std::string_view scheme = "bearer";
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = (*header)[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) {
            return {};
        }
    }
    std::string_view credential = header->substr(blank + 1);
    while (!credential.empty() && is_ascii_space(credential.front())) {
        credential.remove_prefix(1);
    }
    while (!credential.empty() && is_ascii_space(credential.back())) {
        credential.remove_suffix(1);
    }
    return credential;
}

} // namespace

std::expected<LoadedToken, TokenError> load_token(const std::filesystem::path& data_dir,
                                                  const std::string& configured) {
    const std::filesystem::path path = data_dir / "token";
    // A configured token is used as it is, and the file is neither read nor written.
    if (!configured.empty()) {
        return LoadedToken{configured, path};
    }
    auto existing = read_token_file(path);
    if (!existing) {
        return std::unexpected(TokenError{existing.error()});
    }
    // A missing file and one with nothing but blanks both fall through to making a new token.
    if (*existing) {
        const std::string_view trimmed = varnel::text::trim(**existing);
        if (!trimmed.empty()) {
            return LoadedToken{std::string(trimmed), path};
        }
    }
    // 32 random bytes become 64 hex characters, which need no quoting in a header or a file.
    auto random = varnel::crypto::random_bytes(32);
    if (!random) {
        return std::unexpected(TokenError{std::make_error_code(std::errc::io_error)});
    }
    const std::string token = varnel::encoding::hex(*random);
    // The raw bytes are the token in another form, so they are cleared once the text exists.
    varnel::crypto::wipe(*random);
    // The folder comes first, as opening the token file creates the file but not its parent.
    if (auto made = varnel::files::private_folder(data_dir); !made) {
        return std::unexpected(TokenError{made.error()});
    }
    if (auto written = write_token_file(path, token); !written) {
        return std::unexpected(TokenError{written.error()});
    }
    return LoadedToken{token, path};
}

bool is_loopback(const boost::asio::ip::address& address) {
    if (address.is_v4()) {
        return address.to_v4().to_bytes()[0] == 127;
    }
    const auto v6 = address.to_v6();
    if (v6.is_loopback()) {
        return true;
    }
    return v6.is_v4_mapped() && v6.to_bytes()[12] == 127;
}

bool authorized(const boost::asio::ip::address* peer, std::optional<std::string_view> authorization,
                std::string_view token, bool trusted) {
    // A null peer means the address is not known; it never counts as loopback and needs the
    // credential.
    if (trusted && peer != nullptr && is_loopback(*peer)) {
        return true;
    }
    const std::string_view credential = bearer_credential(authorization);
    // A missing header gives an empty credential, which would equal an empty token, so an empty
    // token lets nobody in this way.
    if (token.empty()) {
        return false;
    }
    return varnel::crypto::constant_time_equal(varnel::crypto::bytes_of(credential),
                                               varnel::crypto::bytes_of(token));
}

std::optional<std::string> health_proof(std::string_view token, std::string_view challenge) {
    // Upper-case hex is turned down too. An empty challenge passes this loop and is stopped by the
    // length check after it.
    for (const char c : challenge) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    if (challenge.size() < 32 || challenge.size() > 128) {
        return std::nullopt;
    }
    return varnel::identity::proof(token, challenge);
}

} // namespace varnel_server::auth
