#include "view/model/state/speech.hpp"

#include "common/json_reader.hpp"

#include <algorithm>
#include <cmath>

namespace varnel_desktop::view::model::state {

namespace {

namespace json = varnel::json;

const json::Value* member(const json::Value& object, std::string_view key) {
    return object.is(json::Kind::object) ? object.find(key) : nullptr;
}

std::optional<std::string> text_of(const json::Value& object, std::string_view key) {
    const json::Value* value = member(object, key);
    if (value == nullptr || !value->is(json::Kind::string)) {
        return std::nullopt;
    }
    return value->text;
}

std::optional<double> fraction_of(const json::Value& object) {
    const json::Value* value = member(object, "fraction");
    if (value == nullptr || !value->is(json::Kind::number)) {
        return std::nullopt;
    }
    const double number = std::visit([](auto n) { return static_cast<double>(n); }, value->number);
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return std::clamp(number, 0.0, 1.0);
}

std::optional<std::uint64_t> size_of(const json::Value& object) {
    const json::Value* value = member(object, "totalBytes");
    if (value == nullptr || !value->is(json::Kind::number)) {
        return std::nullopt;
    }
    if (const auto* whole = std::get_if<std::uint64_t>(&value->number)) {
        return *whole;
    }
    return std::nullopt;
}

} // namespace

Speech Speech::from_status(const json::Value& status) {
    const auto state = text_of(status, "state");
    if (state == "stopped") {
        return {Stopped{text_of(status, "error").value_or(std::string())}};
    }
    if (state == "ready") {
        return {Ready{text_of(status, "model").value_or(std::string())}};
    }
    return {Loading{.fraction = fraction_of(status),
                    .total_bytes = size_of(status),
                    .error = text_of(status, "error"),
                    .downloading = text_of(status, "phase") == "downloading"}};
}

bool Speech::answered() const {
    return std::holds_alternative<Loading>(value) || std::holds_alternative<Ready>(value) ||
           std::holds_alternative<Stopped>(value);
}

} // namespace varnel_desktop::view::model::state
