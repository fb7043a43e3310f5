#pragma once
// A text lower-cased with the full Unicode mappings (the root locale: no language's special rules), which
// knows where each of its offsets came from. One character may lower-case to more or fewer bytes, or to two
// characters (U+0130 to "i" and a combining dot), so an offset of the lower case is mapped back through the
// changes ICU recorded rather than assumed to be the same.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_redaction {

class LowerCased {
public:
    // `original` must be well-formed UTF-8.
    explicit LowerCased(std::string_view original);

    const std::string& text() const { return text_; }

    // The offset of the original text that `offset` of the lower case stands for; none when it falls inside
    // the lower case of one character (between the "i" and the dot of U+0130's).
    std::optional<std::size_t> original_offset(std::size_t offset) const;

private:
    // One piece of the mapping: an unchanged run, or one character and its lower case.
    struct Span {
        std::size_t original = 0;
        std::size_t lowered = 0;
        std::size_t lowered_length = 0;
        bool changed = false;
    };

    std::string text_;
    std::vector<Span> spans_;
    std::size_t original_size_ = 0;
};

} // namespace varnel_redaction
