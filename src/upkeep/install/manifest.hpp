#pragma once
// The signature of an app folder: a manifest of every entry below the folder (kind, mode, size, SHA-256 of
// a file's bytes or a link's target, path), one line each in path order, kept at `share/varnel/manifest`
// and signed with Ed25519 in `share/varnel/manifest.sig`. A folder is whole and ours only when its
// manifest, made again from what is on disk, is the signed one, byte for byte.
//
//     if (auto whole = install::verify_folder(app, *key); !whole) return fail(whole.error());

#include "common/crypto.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnel_desktop::upkeep::install {

inline constexpr std::string_view manifest_file = "share/varnel/manifest";
inline constexpr std::string_view manifest_signature_file = "share/varnel/manifest.sig";
// scripts/install lists there what it placed outside the folder, after the folder was signed; the list is
// read only by the uninstaller and never run.
inline constexpr std::string_view installed_files_list = "share/varnel/installed-files";

// The manifest of what is in `folder` now, the two signature files and the installer's list of what it
// placed outside (`share/varnel/installed-files`) left out; an error for an entry that is
// neither a file, a folder nor a link, a path holding a line break, or one that can't be read.
[[nodiscard]] std::expected<std::string, std::string> manifest_of(const std::filesystem::path& folder);

// Writes the manifest and its signature into `folder`.
[[nodiscard]] std::expected<void, std::string> sign_folder(const varnel::crypto::Key32& key,
                                                           const std::filesystem::path& folder);

// Nothing when `folder` holds exactly what its manifest says and the manifest is signed with `key`; else
// what is wrong: "it isn't signed", "its signature doesn't match", "{path} has changed since it was signed"…
[[nodiscard]] std::expected<void, std::string> verify_folder(const std::filesystem::path& folder,
                                                             const varnel::crypto::Ed25519Public& key);

} // namespace varnel_desktop::upkeep::install
