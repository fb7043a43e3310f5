#include "tests/support/app_folder.hpp"

#include <fmt/format.h>
#include <fstream>
#include <stdexcept>

namespace varnel_test {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    // Set after writing, since a newly created file gets its mode from the umask and would not be
    // executable.
    fs::permissions(file, perms);
}

} // namespace

void AppFolder::make(const fs::path& app) const {
    if (fs::exists(app)) {
        throw std::runtime_error(app.string() + " exists already");
    }
    const auto line = self_check_line.empty()
                          ? fmt::format("varnel-desktop self-check ok {}-{}", version, build)
                          : self_check_line;
    write(app / "bin/varnel-desktop",
          fmt::format(
              "#!/bin/sh\nif [ \"$1\" = --self-check ]; then\n  printf '%s\\n' '{}'\n  exit {}\nfi\nexit 0\n",
              line, self_check_status),
          fs::perms(0755));
    write(app / "libexec/varnel/varnel-stt", "#!/bin/sh\nexit 0\n", fs::perms(0755));
    write(
        app / "share/varnel/app.json",
        fmt::format("{{\n  \"id\": \"app.varnel.Varnel\",\n  \"version\": \"{}\",\n  \"build\": \"{}\"\n}}\n",
                    version, build));
    write(app / "share/varnel/licences.json", "[]\n");
    // The target is relative to bin, so the link still resolves inside the folder after a move.
    fs::create_directory_symlink("../share/varnel", app / "bin/share-link");
}

} // namespace varnel_test
