#pragma once
// Folders only their owner may use, whatever the process's umask: each folder made is given mode 0700
// exactly. A folder of ours that is a symbolic link, or that another user owns, is refused: its mode would
// say nothing of who can reach what is put in it.
//
//     if (auto made = varnel::files::private_folder(folder); !made) {
//         log(fmt::format("{}: {}", folder.string(), made.error().message())); // "… belongs to another user"
//     }

#include <expected>
#include <filesystem>
#include <system_error>

namespace varnel::files {

enum class Refusal { link = 1, other_owner = 2 };

const std::error_category& refusal_category();
std::error_code make_error_code(Refusal refusal);

// Makes each missing folder of `dir`, from the outermost, with mode 0700 (the XDG folders too, when they are
// missing); folders already there are left as they are.
[[nodiscard]] std::expected<void, std::error_code> make_folders(const std::filesystem::path& dir);

// Makes `dir` private: its missing parents as make_folders does, `dir` itself with mode 0700, and an existing
// `dir` set to exactly 0700. Fails with Refusal::link when `dir` is a symbolic link, Refusal::other_owner
// when another user owns it, and `file_exists` when something other than a folder is there.
[[nodiscard]] std::expected<void, std::error_code> private_folder(const std::filesystem::path& dir);

} // namespace varnel::files

template <> struct std::is_error_code_enum<varnel::files::Refusal> : std::true_type {};
