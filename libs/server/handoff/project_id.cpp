/*
 * Builds, checks and takes apart qualified project ids, and brings connection ids to one spelling.
 * `qualify` also serves as the judge: both readers decode an id, build it again and accept it only
 * if the bytes match, so the encoded part has a single accepted spelling. `valid_project_id` is
 * the stricter reader, as it wants a hyphenated UUID and a project id that is bounded and not
 * blank; `split_project_id` takes whatever stands before the first colon as the connection.
 */
#include "server/handoff/project_id.hpp"

#include "common/encoding.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <span>
#include <stdexcept>

namespace varnel_server::handoff {
namespace {

constexpr std::size_t connection_id_length = 36;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The decoded project id when the text is canonical unpadded base64url of valid UTF-8.
std::optional<std::string> decoded_project_id(std::string_view encoded) {
    const auto bytes = varnel::encoding::from_base64url(encoded);
    if (!bytes) {
        return std::nullopt;
    }
    std::string text(bytes->begin(), bytes->end());
    if (!varnel::text::is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

// Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23. The version and variant
// digits are not looked at.
bool is_hyphenated_uuid(std::string_view text) {
    if (text.size() != connection_id_length) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : varnel::encoding::hex_digit(text[i]) < 0) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string qualify(std::string_view connection_id, std::string_view project_id) {
    std::string id(qualified_prefix);
    id.append(connection_id);
    id.push_back(':');
    id.append(varnel::encoding::base64url(bytes_of(project_id)));
    return id;
}

bool valid_project_id(std::string_view id) {
    // The qualified limit bounds the decoding below; an id without the prefix must then also meet
    // the smaller limit.
    if (id.size() > max_qualified_id_bytes || varnel::text::trim(id).empty()) {
        return false;
    }
    if (!id.starts_with(qualified_prefix)) {
        return id.size() <= max_project_id_bytes;
    }
    const std::string_view rest = id.substr(qualified_prefix.size());
    // A missing colon fails here too, since `npos` is not 36.
    if (rest.find(':') != connection_id_length) {
        return false;
    }
    const std::string_view connection = rest.substr(0, connection_id_length);
    if (!is_hyphenated_uuid(connection)) {
        return false;
    }
    const auto project = decoded_project_id(rest.substr(connection_id_length + 1));
    // The rebuilt id must match because encodings can differ in unused bits: "YQ" and "YR" both
    // carry the byte "a", but `qualify` writes only "YQ".
    return project && !varnel::text::trim(*project).empty() && project->size() <= max_project_id_bytes &&
           qualify(connection, *project) == id;
}

std::optional<SplitProjectId> split_project_id(std::string_view id) {
    if (!id.starts_with(qualified_prefix)) {
        return std::nullopt;
    }
    const std::string_view rest = id.substr(qualified_prefix.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view connection = rest.substr(0, colon);
    auto project = decoded_project_id(rest.substr(colon + 1));
    if (!project || project->empty() || qualify(connection, *project) != id) {
        return std::nullopt;
    }
    return SplitProjectId{std::string(connection), std::move(*project)};
}

std::optional<std::string> normal_connection_id(std::string_view id) {
    // Boost's reader also takes forms no standard names (hyphens in odd places); the standard forms are
    // told apart by their length and frame first.
    std::string_view digits = id;
    // A URN is 9 + 36 characters and a braced id 36 + 2. Once the frame is cut off, what is left
    // must still pass the checks below.
    if (digits.size() == 45 && varnel::text::to_lower(digits.substr(0, 9)) == "urn:uuid:") {
        digits.remove_prefix(9);
    } else if (digits.size() == 38 && digits.front() == '{' && digits.back() == '}') {
        digits = digits.substr(1, 36);
    }
    const bool plain = digits.size() == 32 && std::ranges::all_of(digits, [](char c) {
                           return varnel::encoding::hex_digit(c) >= 0;
                       });
    if (!plain && !is_hyphenated_uuid(digits)) {
        return std::nullopt;
    }
    try {
        return boost::uuids::to_string(boost::uuids::string_generator()(digits.begin(), digits.end()));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

} // namespace varnel_server::handoff
