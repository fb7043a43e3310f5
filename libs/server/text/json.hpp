#pragma once
// Making JSON text from outside sources acceptable to a strict reader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnel_server::text::json {

// The code unit of the \uXXXX escape at `pos`, or nothing.
std::optional<std::uint16_t> escaped_unit(std::string_view json, std::size_t pos);

// The text with each lone surrogate escape replaced by \ufffd; the same view when nothing changed.
std::variant<std::string_view, std::string> without_lone_surrogates(std::string_view json);

} // namespace varnel_server::text::json
