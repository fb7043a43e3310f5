#pragma once
// Regular expressions on UTF-8 text, with Unicode classes (\s, \w, \b follow Unicode), `$` matching only at
// the very end of the subject, `.` stopping only at a line feed, and a bound on the work one search may do. A
// compiled expression is immutable and may be shared between threads without a lock.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::regex {

// Where one capture group matched, as byte offsets into the subject; nothing when the group took no part.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// A match's texts are views into the subject searched, valid as long as it is.
class Match {
public:
    Match(std::string_view subject, std::vector<std::optional<Span>> groups);

    // Group 0 is the whole match. A group that did not take part, or does not exist, reads as nothing.
    std::optional<std::string_view> group(std::size_t index) const;
    std::size_t begin() const { return groups_.front()->begin; }
    std::size_t end() const { return groups_.front()->end; }

private:
    std::string_view subject_;
    std::vector<std::optional<Span>> groups_;
};

class Regex {
public:
    // The pattern's compile error, with its offset, when it is not a valid expression.
    [[nodiscard]] static std::expected<Regex, std::string> compile(std::string_view pattern);
    // A pattern fixed in the program: failing to compile it is a programming error, thrown as
    // std::logic_error "valid regex: …".
    static Regex constant(std::string_view pattern);

    // The leftmost match in the subject. A search that runs into the work bound finds nothing, so a
    // pathological subject costs bounded time instead of hanging its caller; invalid UTF-8 never matches
    // across the bad bytes.
    std::optional<Match> find(std::string_view subject) const { return find(subject, 0); }
    // The leftmost match that starts at byte `from` or later; what comes before `from` still counts for
    // look-behinds and word boundaries, so successive searches from a match's end find the matches in turn.
    std::optional<Match> find(std::string_view subject, std::size_t from) const;
    bool is_match(std::string_view subject) const { return find(subject).has_value(); }

private:
    struct Code;
    explicit Regex(std::shared_ptr<const Code> code);
    std::shared_ptr<const Code> code_;
};

} // namespace varnel::regex
