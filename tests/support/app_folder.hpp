#pragma once
// A small app folder as a release lays it out, for the updater's tests: `bin/varnel-desktop` (a shell
// script that answers `--self-check` with the line it is given), the speech helper, `share/varnel/app.json`
// and a link between two of its files. Nothing is signed: the test signs it with the key it means.

#include <filesystem>
#include <string>

namespace varnel_test {

struct AppFolder {
    std::string version = "0.2.0";
    std::string build = "1100";
    // What `--self-check` prints; empty: "varnel-desktop self-check ok {version}-{build}".
    std::string self_check_line;
    int self_check_status = 0;

    // Makes the folder at `app`, which must not exist yet.
    void make(const std::filesystem::path& app) const;
};

} // namespace varnel_test
