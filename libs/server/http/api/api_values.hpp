#pragma once
// The checked values that requests are built from. Each can only be made through its check, so a handler can
// take it at its word: an `Id` is a well-formed UUID text, a `MessageText` is trimmed and not empty, a
// `Count` fits in 53 bits. Lengths count characters (Unicode scalar values), never bytes. A check gives the
// value or the whole failure text; the decoding puts the field's path in front. Texts given to the checks are
// valid UTF-8, as the JSON reader and the query decoding make them.

#include "common/json_fields.hpp"
#include "common/time.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::http::api {

namespace json = varnel::json;

// The largest whole number a request may carry: 2^53 - 1, exact in a double.
inline constexpr std::int64_t max_count = 9007199254740991;

// Blanks are trimmed from the ends of places, message texts and titles.
bool is_blank(char32_t c);

// A text that passed its check; equal when the texts are.
class CheckedText {
public:
    const std::string& str() const { return text_; }
    friend bool operator==(const CheckedText&, const CheckedText&) = default;

protected:
    explicit CheckedText(std::string text) : text_(std::move(text)) {}

private:
    std::string text_;
};

// A hyphenated UUID text (8-4-4-4-12 hex digits, either case), kept as given.
class Id : public CheckedText {
public:
    [[nodiscard]] static std::expected<Id, std::string> from(std::string_view text);
    [[nodiscard]] static json::Read<Id> read(const json::Value& value);

private:
    using CheckedText::CheckedText;
};

// The device a request comes from: at most 64 characters, kept as given, possibly empty.
class Device : public CheckedText {
public:
    [[nodiscard]] static std::expected<Device, std::string> from(std::string_view text);
    [[nodiscard]] static json::Read<Device> read(const json::Value& value);
    static Device unknown();
    static Device desktop();

private:
    using CheckedText::CheckedText;
};

// A place name: trimmed, then 1 to 64 characters.
class Place : public CheckedText {
public:
    [[nodiscard]] static std::expected<Place, std::string> from(std::string_view text);
    [[nodiscard]] static json::Read<Place> read(const json::Value& value);

private:
    using CheckedText::CheckedText;
};

// A typed message: trimmed, then 1 to 20000 characters.
class MessageText : public CheckedText {
public:
    [[nodiscard]] static std::expected<MessageText, std::string> from(std::string_view text);
    [[nodiscard]] static json::Read<MessageText> read(const json::Value& value);

private:
    using CheckedText::CheckedText;
};

// A thread title: trimmed, then at most 120 characters; may be empty.
class Title : public CheckedText {
public:
    [[nodiscard]] static std::expected<Title, std::string> from(std::string_view text);
    [[nodiscard]] static json::Read<Title> read(const json::Value& value);

private:
    using CheckedText::CheckedText;
};

// A UTC time, YYYY-MM-DDTHH:MM:SS with an optional fraction and a final Z, of a real date; kept as written.
class Timestamp : public CheckedText {
public:
    [[nodiscard]] static std::expected<Timestamp, std::string> from(std::string_view text);
    [[nodiscard]] static json::Read<Timestamp> read(const json::Value& value);

private:
    using CheckedText::CheckedText;
};

// A calendar day, exactly YYYY-MM-DD of a real date; kept as given.
class Day : public CheckedText {
public:
    [[nodiscard]] static std::expected<Day, std::string> from(std::string_view text);

private:
    using CheckedText::CheckedText;
};

// A whole number from 0 to max_count, read from a JSON number.
class Count {
public:
    [[nodiscard]] static json::Read<Count> read(const json::Value& value);
    std::int64_t value() const { return value_; }
    friend bool operator==(const Count&, const Count&) = default;

private:
    explicit Count(std::int64_t value) : value_(value) {}
    std::int64_t value_;
};

// At most 1000 capture ids, in order; the ids themselves are not checked.
class CaptureIds {
public:
    [[nodiscard]] static std::expected<CaptureIds, std::string> from(std::vector<std::string> ids);
    [[nodiscard]] static json::Read<CaptureIds> read(const json::Value& value);
    const std::vector<std::string>& ids() const { return ids_; }

private:
    explicit CaptureIds(std::vector<std::string> ids) : ids_(std::move(ids)) {}
    std::vector<std::string> ids_;
};

// A number of hours from 0 to 10000000, fractions kept, read from a query value.
class Hours {
public:
    [[nodiscard]] static std::expected<Hours, std::string> from(std::string_view text);
    double value() const { return value_; }
    // The cutoff `now` minus the hours (made whole milliseconds, halves away from zero), written as now_iso.
    std::string since(varnel::time::Clock::time_point now) const;

private:
    explicit Hours(double value) : value_(value) {}
    double value_;
};

// The `seq` number of a chunk, read from a query value: ASCII digits only, below 2^53.
[[nodiscard]] std::expected<std::int64_t, std::string> sequence_number(std::string_view text);

} // namespace varnel_server::http::api
