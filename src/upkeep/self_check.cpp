/*
 * Finds out through the update channel whether the running copy sits in a usable app folder, looks
 * for its speech helper there, and reports by one line and an exit status.
 */
#include "upkeep/self_check.hpp"

#include "platform/bundle.hpp"
#include "upkeep/channel.hpp"

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>

namespace varnel_desktop::upkeep {

int self_check() {
    const auto channel = Channel::current();
    if (const auto* unsupported = std::get_if<Unsupported>(&channel.kind)) {
        fmt::print(stderr, "{}\n", unsupported->text);
        return 1;
    }
    const auto& releases = std::get<ReleaseChannel>(channel.kind);
    std::error_code ec;
    const auto helper = platform::bundle::helpers_of(releases.app / "bin" / "varnel-desktop") / "varnel-stt";
    // With `ec` passed, a path that can't be examined counts as no helper instead of throwing.
    if (!std::filesystem::is_regular_file(helper, ec)) {
        fmt::print(stderr, "{} has no speech helper\n", releases.app.string());
        return 1;
    }
    fmt::print("varnel-desktop self-check ok {}\n", releases.version.text());
    // The flush makes a failed write show up here, so a caller that couldn't receive the line
    // doesn't get status 0.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace varnel_desktop::upkeep
