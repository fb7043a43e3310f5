#include "view/model/settings/about.hpp"

#include "common/json_fields.hpp"
#include "common/json_reader.hpp"
#include "platform/file_text.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::settings {

namespace {

namespace json = varnel::json;

// The shipped document is close to a megabyte; anything many times that is not ours.
constexpr std::size_t licences_limit = 32U << 20U;

} // namespace

std::string bug_report_text(std::string_view version, std::string_view build) {
    return fmt::format("Varnel {}, {}", version, build);
}

std::string acknowledgements(std::optional<std::size_t> packages) {
    if (!packages) {
        return std::string(rights_notice);
    }
    return fmt::format("{} Built with {} open-source packages.", rights_notice, *packages);
}

bool updates_switchable(const relay::UpdateStatus& status) {
    return !std::holds_alternative<relay::UpdateStatus::Unsupported>(status.value);
}

std::filesystem::path licences_file(const std::filesystem::path& executable) {
    return executable.parent_path().parent_path() / "share" / "varnel" / "licences.json";
}

std::optional<std::size_t> licence_count(const std::filesystem::path& file) {
    const auto text = platform::file_text(file, licences_limit + 1);
    if (!text || text->size() > licences_limit) {
        return std::nullopt;
    }
    const auto tree = json::parse(*text);
    if (!tree) {
        return std::nullopt;
    }
    std::optional<std::size_t> count;
    const auto array_of = [](const json::Value& value) -> json::Done {
        if (!value.is(json::Kind::array)) {
            return std::unexpected(json::failure_at(value, "an array"));
        }
        return {};
    };
    const json::Field fields[] = {
        {"packages", json::Presence::required,
         [&](const json::Value& value) -> json::Done {
             if (auto read = array_of(value); !read) {
                 return read;
             }
             count = value.elements.size();
             return {};
         }},
        {"texts", json::Presence::required, array_of},
    };
    if (!json::read_object(*tree, fields, {.unknown = json::UnknownKeys::skip})) {
        return std::nullopt;
    }
    return count;
}

} // namespace varnel_desktop::view::model::settings
