#pragma once
// An app folder of its own for each test, in a temporary folder: `Varnel/bin/varnel-desktop` (the built
// program, or a script standing in for it) and `Varnel/libexec/varnel` with the speech helper (the scripted
// fake) and the two text helpers (which find no model). The program is a hard link to the build's when the
// folders share a disk, else a copy; replacing it, as an update does, puts another file (another inode) at
// the same path and leaves the build's alone.

#include "tests/support/built_paths.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/server_process.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace agent_test {

inline void write_program(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

class CopiedAppFolder {
public:
    // An app folder of the built program, or of another one in its place.
    explicit CopiedAppFolder(const std::filesystem::path& program = varnel_test::built::desktop_bin) {
        make_helpers();
        place(program, exe_);
    }

    // An app folder whose program is a shell script.
    struct Script {
        std::string text;
    };
    explicit CopiedAppFolder(const Script& script) {
        make_helpers();
        write_program(exe_, script.text);
    }

    // The temporary folder that holds the app folder (and whatever a test puts beside it).
    const std::filesystem::path& folder() const { return dir_.path(); }
    // The app folder itself.
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& exe() const { return exe_; }
    const std::filesystem::path& helpers() const { return helpers_; }

    // Another file at the program's path, as an update leaves it: written beside it, then renamed over it.
    void replace_program(const std::string& script) const {
        const auto fresh = exe_.parent_path() / ".varnel-desktop.new";
        write_program(fresh, script);
        std::filesystem::rename(fresh, exe_);
    }
    // The same, with a copy of `program`.
    void replace_with_copy_of(const std::filesystem::path& program) const {
        const auto fresh = exe_.parent_path() / ".varnel-desktop.new";
        std::filesystem::copy_file(program, fresh);
        std::filesystem::rename(fresh, exe_);
    }

private:
    void make_helpers() const {
        std::filesystem::create_directories(exe_.parent_path());
        std::filesystem::create_directories(helpers_);
        varnel_test::fake_stt_launcher(helpers_, {});
        write_program(helpers_ / "varnel-title", "#!/bin/sh\nexit 2\n");
        write_program(helpers_ / "varnel-clean", "#!/bin/sh\nexit 2\n");
    }

    static void place(const std::filesystem::path& program, const std::filesystem::path& at) {
        std::error_code ec;
        std::filesystem::create_hard_link(program, at, ec);
        if (ec) {
            std::filesystem::copy_file(program, at);
        }
    }

    varnel_test::TempDir dir_;
    std::filesystem::path root_ = dir_.path() / "Varnel";
    std::filesystem::path exe_ = root_ / "bin" / "varnel-desktop";
    std::filesystem::path helpers_ = root_ / "libexec" / "varnel";
};

} // namespace agent_test
