/*
 * Words the About page's lines and tells from the updater's status whether its switch applies.
 */
#include "view/model/settings/about.hpp"

#include "licences/licences.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::settings {

std::string bug_report_text(std::string_view version, std::string_view build) {
    return fmt::format("Varnel {}, {}", version, build);
}

std::string acknowledgements(std::optional<std::size_t> packages) {
    // Tests for a missing count, so a known count of 0 still gets the sentence.
    if (!packages) {
        return std::string(licences::notice);
    }
    return fmt::format("{} Built with {} open-source packages.", licences::notice, *packages);
}

bool updates_switchable(const relay::UpdateStatus& status) {
    return !std::holds_alternative<relay::UpdateStatus::Unsupported>(status.value);
}

} // namespace varnel_desktop::view::model::settings
