/*
 * Decides whether the running copy can update itself and collects what the updater needs, or a
 * sentence telling the user why not. Channel::current gathers the facts about this process and
 * hands them to Channel::of, which asks app_of for the app folder and then looks at the settings
 * folder and the version. A refusal is an ordinary Unsupported value in the returned variant.
 */
#include "upkeep/channel.hpp"

#include "platform/build_info.hpp"
#include "platform/bundle.hpp"
#include "platform/files/folders.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace varnel_desktop::upkeep {
namespace {

namespace fs = std::filesystem;

// The app folder of the program at `executable` (`<app>/bin/varnel-desktop`), or why there is none.
[[nodiscard]] std::variant<Unsupported, fs::path> app_of(const std::optional<fs::path>& executable,
                                                         uid_t user) {
    const Unsupported outside{
        "This copy of Varnel isn't running from its app folder, so it doesn't update itself."};
    if (!executable) {
        return outside;
    }
    // Links are resolved first, so a start through a link elsewhere still leads to the real
    // folder. A program at /home/me/varnel/bin/varnel-desktop gives /home/me/varnel after two
    // steps up.
    std::error_code ec;
    const auto resolved = fs::canonical(*executable, ec);
    if (ec || !platform::bundle::in_app_folder(resolved)) {
        return outside;
    }
    const auto app = resolved.parent_path().parent_path();
    struct stat facts {};
    if (app.empty() || ::stat(app.c_str(), &facts) != 0) {
        return outside;
    }
    // The owner of the app folder itself is compared, not that of the program inside it.
    if (facts.st_uid != user) {
        return Unsupported{fmt::format(
            "This copy of Varnel is installed in {}, a folder you don't own, so it doesn't update itself.",
            app.string())};
    }
    return app;
}

} // namespace

std::string_view release_list_address() {
    return VARNEL_RELEASE_LIST_URL;
}

std::string_view release_site() {
    return VARNEL_RELEASE_SITE;
}

Channel Channel::current() {
    // Surroundings holds only views of these two texts, so they stay in locals until of has
    // returned.
    const auto short_version = platform::build_info::version();
    const auto build_number = platform::build_info::build_number();
    return of(Surroundings{.executable = platform::bundle::executable(),
                           .settings = platform::files::app_folder(),
                           .short_version = short_version,
                           .build_number = build_number,
                           .user = ::geteuid()});
}

Channel Channel::of(const Surroundings& surroundings) {
    // The app folder comes first, so a copy run from a build folder hears about that and not about
    // its version.
    auto app = app_of(surroundings.executable, surroundings.user);
    if (auto* unsupported = std::get_if<Unsupported>(&app)) {
        return Channel{std::move(*unsupported)};
    }
    if (!surroundings.settings) {
        return Channel{Unsupported{"Varnel has no settings directory."}};
    }
    const auto version = release::Version::from_parts(surroundings.short_version, surroundings.build_number);
    if (!version) {
        return Channel{Unsupported{
            fmt::format("This is a development build, which doesn't update itself. Varnel from {} does.",
                        release_site())}};
    }
    // std::get can't throw here, since the Unsupported alternative has already returned.
    return Channel{ReleaseChannel{.release_list = std::string(release_list_address()),
                                  .app = std::move(std::get<fs::path>(app)),
                                  .settings = *surroundings.settings,
                                  .timing = Timing{},
                                  .version = *version}};
}

} // namespace varnel_desktop::upkeep
