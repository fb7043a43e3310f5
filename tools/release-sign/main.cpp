// varnel-release-sign: makes the key pair releases are signed with, signs an app folder's manifest and
// writes the signed archive a release is downloaded as. scripts/release-sign builds and runs it; docs say
// how a release is made with it.
//
//   varnel-release-sign keygen KEY             writes the private key to KEY, prints the public key
//   varnel-release-sign folder KEY DIR         signs the app folder DIR in place
//   varnel-release-sign archive KEY DIR OUT    writes the signed archive of the signed folder DIR

#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "platform/files/file_text.hpp"
#include "upkeep/install/archive.hpp"
#include "upkeep/install/manifest.hpp"
#include "upkeep/install/tools.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace crypto = varnel::crypto;
namespace install = varnel_desktop::upkeep::install;

constexpr std::string_view usage = "usage: varnel-release-sign keygen KEY\n"
                                   "       varnel-release-sign folder KEY DIR\n"
                                   "       varnel-release-sign archive KEY DIR OUT.tar\n";

// The private key file: the 32-byte seed in base64 and a line end, readable by its owner alone. An existing
// file is never overwritten: it may be the only copy of a release key.
[[nodiscard]] std::expected<crypto::Ed25519Public, std::string> keygen(const fs::path& file) {
    auto seed = crypto::random_bytes(crypto::ed25519_key_size);
    if (!seed) {
        return std::unexpected(seed.error());
    }
    const crypto::Key32 key(std::span<const std::uint8_t, 32>(seed->data(), 32));
    crypto::wipe(*seed);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(fmt::format("couldn't write {}: {}", file.string(), std::strerror(errno)));
    }
    auto text = varnel::encoding::base64(key.bytes()) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    if (::close(fd) != 0 || !written) {
        return std::unexpected(fmt::format("couldn't write {}", file.string()));
    }
    return crypto::ed25519_public_key(key);
}

[[nodiscard]] std::expected<crypto::Key32, std::string> read_key(const fs::path& file) {
    auto text = varnel_desktop::platform::files::file_text(file, 256);
    if (!text) {
        return std::unexpected(fmt::format("couldn't read {}: {}", file.string(), text.error().message()));
    }
    std::string_view line = *text;
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    auto seed = varnel::encoding::from_base64(line);
    crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(text->data()), text->size()));
    if (!seed || seed->size() != crypto::ed25519_key_size) {
        return std::unexpected(
            fmt::format("{} isn't a key made by varnel-release-sign keygen", file.string()));
    }
    const crypto::Key32 key(std::span<const std::uint8_t, 32>(seed->data(), 32));
    crypto::wipe(*seed);
    return key;
}

[[nodiscard]] std::expected<void, std::string> sign_folder(const crypto::Key32& key, const fs::path& folder) {
    if (!install::bundle_version(folder)) {
        return std::unexpected(
            fmt::format("{} has no {} that names its version", folder.string(), install::app_json_file));
    }
    return install::sign_folder(key, folder);
}

[[nodiscard]] std::expected<void, std::string> write_archive(const crypto::Key32& key, const fs::path& folder,
                                                             const fs::path& out) {
    // Only a folder signed with the same key goes into an archive, so a release never fails its own check.
    if (auto signed_folder = install::verify_folder(folder, crypto::ed25519_public_key(key));
        !signed_folder) {
        return std::unexpected(fmt::format("{} isn't signed with this key ({}): sign the folder first",
                                           folder.string(), signed_folder.error()));
    }
    return install::write_archive(key, folder, out);
}

[[nodiscard]] std::expected<void, std::string> run(const std::vector<std::string_view>& args) {
    if (args.size() == 2 && args[0] == "keygen") {
        const auto public_key = keygen(args[1]);
        if (!public_key) {
            return std::unexpected(public_key.error());
        }
        std::fputs((varnel::encoding::base64(*public_key) + "\n").c_str(), stdout);
        return {};
    }
    const bool folder = args.size() == 3 && args[0] == "folder";
    const bool archive = args.size() == 4 && args[0] == "archive";
    if (!folder && !archive) {
        return std::unexpected(std::string(usage));
    }
    const auto key = read_key(args[1]);
    if (!key) {
        return std::unexpected(key.error());
    }
    return folder ? sign_folder(*key, args[2]) : write_archive(*key, args[2], args[3]);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto done = run(args);
    if (!done) {
        const auto& text = done.error();
        std::fputs(text.ends_with('\n') ? text.c_str() : (text + "\n").c_str(), stderr);
        return text == usage ? 2 : 1;
    }
    return 0;
}
