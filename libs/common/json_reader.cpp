#include "common/json_reader.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>

namespace varnel::json {
namespace {

using nlohmann_json = nlohmann::json;

bool is_json_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The position of byte `index` of `text`.
Position position_of(std::string_view text, std::size_t index) {
    index = std::min(index, text.size());
    const auto before = text.substr(0, index);
    const auto line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const auto last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    return {line, index - line_start + 1};
}

// What nlohmann names as the expected token at the end of a syntax error, the one part after "last read".
constexpr std::string_view expected_tokens[] = {"true literal",
                                                "false literal",
                                                "null literal",
                                                "string literal",
                                                "number literal",
                                                "'['",
                                                "'{'",
                                                "']'",
                                                "'}'",
                                                "':'",
                                                "','",
                                                "end of input",
                                                "'[', '{', or a literal"};

// The message without the "; last read: '…'" part that quotes the input. The quoted bytes may hold anything,
// "; expected" included, so the expected token is recognised from the end of the message.
std::string without_last_read(std::string_view what) {
    const auto quoted = what.find("; last read: '");
    if (quoted == std::string_view::npos) {
        return std::string(what);
    }
    std::string out(what.substr(0, quoted));
    for (const auto token : expected_tokens) {
        const std::string tail = fmt::format("'; expected {}", token);
        if (what.ends_with(tail)) {
            out += tail.substr(1);
            break;
        }
    }
    return out;
}

// nlohmann's message without its "[json.exception.parse_error.101] parse error at line 1, column 8: " head,
// as the position is written our way. The message may quote input bytes, so it is made valid UTF-8, or the
// quote is left out.
std::string message_of(const nlohmann::detail::exception& error, bool quote_input) {
    std::string_view what = error.what();
    if (what.starts_with("[json.exception.")) {
        const auto end = what.find("] ");
        if (end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
    }
    if (what.starts_with("parse error")) {
        const auto colon = what.find(": ");
        if (colon != std::string_view::npos) {
            what.remove_prefix(colon + 2);
        }
    }
    if (!quote_input) {
        return text::from_bytes_lossy(without_last_read(what));
    }
    return text::from_bytes_lossy(what);
}

// Builds the value tree from nlohmann's parse events. nlohmann's SAX parser keeps its own nesting on a heap
// stack, so no input recurses; this builder refuses to open a container beyond the depth limit.
//
// The events carry no position, so the builder follows them through the text with its own cursor: every token
// except ',' and ':' produces one event in text order, and each token has already passed nlohmann's lexer
// when its event arrives, so skipping it needs no checks.
class TreeBuilder {
public:
    TreeBuilder(std::string_view text, ParseOptions options) : text_(text), options_(options) {}

    bool null() { return add_scalar(Kind::null, 4); }
    bool boolean(bool value) {
        Value& added = add(Kind::boolean, value ? 4 : 5);
        added.boolean = value;
        return true;
    }
    bool number_integer(std::int64_t value) { return add_number(value); }
    bool number_unsigned(std::uint64_t value) { return add_number(value); }
    bool number_float(double value, const std::string&) { return add_number(value); }
    bool string(std::string& value) {
        token_start();
        Value& added = add(Kind::string, string_token_length());
        added.text = std::move(value);
        return true;
    }
    bool binary(nlohmann_json::binary_t&) { return false; } // never produced by the JSON lexer

    bool start_object(std::size_t) { return open(Kind::object); }
    bool start_array(std::size_t) { return open(Kind::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& key) {
        pending_key_position_ = token_start(); // before measuring, which starts at the cursor
        cursor_ += string_token_length();
        pending_key_ = std::move(key);
        return true;
    }

    bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& error) {
        // `byte` counts the bytes read, the offending one included.
        error_ =
            ParseError{message_of(error, options_.quote_input), position_of(text_, byte == 0 ? 0 : byte - 1)};
        return false;
    }

    [[nodiscard]] std::expected<Value, ParseError> result() && {
        if (error_) {
            return std::unexpected(std::move(*error_));
        }
        return std::move(root_);
    }

private:
    Position token_start() {
        while (cursor_ < text_.size() &&
               (is_json_white_space(text_[cursor_]) || text_[cursor_] == ',' || text_[cursor_] == ':')) {
            if (text_[cursor_] == '\n') {
                ++line_;
                line_start_ = cursor_ + 1;
            }
            ++cursor_;
        }
        return {line_, cursor_ - line_start_ + 1};
    }

    std::size_t string_token_length() const {
        std::size_t end = cursor_ + 1; // past the opening quote
        while (end < text_.size() && text_[end] != '"') {
            end += text_[end] == '\\' ? 2 : 1;
        }
        return end + 1 - cursor_;
    }

    std::size_t number_token_length() const {
        std::size_t end = cursor_;
        while (end < text_.size() &&
               std::string_view("0123456789+-.eE").find(text_[end]) != std::string_view::npos) {
            ++end;
        }
        return end - cursor_;
    }

    // Places a new value of this kind where the parse stands and moves the cursor past its token. A length
    // that is measured must be measured after token_start().
    Value& add(Kind kind, std::size_t token_length) {
        Value value;
        value.kind = kind;
        value.position = token_start();
        cursor_ += token_length;
        if (open_.empty()) {
            root_ = std::move(value);
            return root_;
        }
        Value& parent = *open_.back();
        if (parent.kind == Kind::array) {
            return parent.elements.emplace_back(std::move(value));
        }
        return parent.members
            .emplace_back(Member{std::move(pending_key_), pending_key_position_, std::move(value)})
            .value;
    }

    bool add_scalar(Kind kind, std::size_t token_length) {
        add(kind, token_length);
        return true;
    }

    bool add_number(Number number) {
        token_start();
        const auto length = number_token_length();
        const auto written = text_.substr(cursor_, length);
        Value& added = add(Kind::number, length);
        added.number = number;
        added.text = std::string(written);
        return true;
    }

    bool open(Kind kind) {
        if (open_.size() == options_.max_depth) {
            error_ =
                ParseError{fmt::format("nesting deeper than {} levels", options_.max_depth), token_start()};
            return false;
        }
        // A parent's element vector only grows after its previous child closed, so these pointers stay valid.
        open_.push_back(&add(kind, 1));
        return true;
    }

    bool close() {
        token_start();
        ++cursor_;
        open_.pop_back();
        return true;
    }

    std::string_view text_;
    ParseOptions options_;
    std::size_t cursor_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    Value root_;
    std::vector<Value*> open_;
    std::string pending_key_;
    Position pending_key_position_;
    std::optional<ParseError> error_;
};

} // namespace

const Value* Value::find(std::string_view key) const {
    const auto found =
        std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.key == key; });
    return found == members.end() ? nullptr : &found->value;
}

std::size_t Value::count(std::string_view key) const {
    return static_cast<std::size_t>(
        std::count_if(members.begin(), members.end(), [&](const Member& m) { return m.key == key; }));
}

std::string ParseError::to_string() const {
    return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options) {
    // nlohmann skips a byte order mark; JSON text must not begin with one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(ParseError{"a byte order mark is not JSON", Position{}});
    }
    TreeBuilder builder(text, options);
    nlohmann_json::sax_parse(text.begin(), text.end(), &builder, nlohmann_json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
    return std::move(builder).result();
}

} // namespace varnel::json
