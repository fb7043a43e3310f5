#pragma once
// The signed archive a release is downloaded as: a tar archive of the app folder under the one top folder
// `varnel/`, followed by a trailer of the Ed25519 signature over the archive's SHA-256 and a closing mark.
// Tar readers stop at the archive's end, so the trailer never reaches them. Unpacking checks the signature
// first and then refuses any entry that could land outside the folder it unpacks into: an absolute path, a
// `..` component, a link whose target leaves the archive, a hard link, or anything but files, folders and
// links.
//
//     auto unpacked = install::unpack(download, *key, work);   // work/varnel
//     if (!unpacked) return fail(unpacked.error());

#include "common/crypto.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnel_desktop::upkeep::install {

// The archive's one top folder.
inline constexpr std::string_view archive_top = "varnel";

// Writes the signed archive of `folder` to `out`, which must not exist yet.
[[nodiscard]] std::expected<void, std::string> write_archive(const varnel::crypto::Key32& key,
                                                             const std::filesystem::path& folder,
                                                             const std::filesystem::path& out);

// Signs the tar archive already written at `archive`, adding the trailer.
[[nodiscard]] std::expected<void, std::string> seal_archive(const varnel::crypto::Key32& key,
                                                            const std::filesystem::path& archive);

// Nothing when `archive` ends in a signature by `key` over what comes before it; else what is wrong.
[[nodiscard]] std::expected<void, std::string> verify_archive(const std::filesystem::path& archive,
                                                              const varnel::crypto::Ed25519Public& key);

// Checks the signature, then unpacks into `into` (an existing folder without `varnel` in it) and gives the
// unpacked folder, `into/varnel`. On failure what was unpacked stays for the caller's clean-up.
[[nodiscard]] std::expected<std::filesystem::path, std::string>
unpack(const std::filesystem::path& archive, const varnel::crypto::Ed25519Public& key,
       const std::filesystem::path& into);

} // namespace varnel_desktop::upkeep::install
