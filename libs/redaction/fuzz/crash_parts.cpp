// Any bytes as the parts of a crash: a backtrace, a message, a source path, a version. Nothing crashes, every
// result is well-formed UTF-8 within its limit, and a version keeps only its numbers' characters.

#include "redaction/collapse.hpp"
#include "redaction/frames.hpp"
#include "redaction/location.hpp"
#include "redaction/summary.hpp"
#include "redaction/unicode.hpp"
#include "redaction/version.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

namespace r = varnel_redaction;

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

void require_text(const std::string& text, std::size_t limit) {
    require(text.size() <= limit && r::unicode::valid(text) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < 4 && i < size; ++i) {
        number = number << 8 | data[i];
    }

    require_text(r::frame(input), 200);
    const auto shown = r::frames(input);
    require(shown.size() <= 64);
    for (const auto& frame : shown) {
        require(!frame.empty());
        require_text(frame, 200);
    }
    require_text(r::summary(input), 300);
    require_text(r::location(input, number, ~number), 200);
    require_text(r::collapse(input, number % 512), std::max<std::size_t>(number % 512, 3));
    for (const char c : r::version(input)) {
        require((c >= '0' && c <= '9') || c == '.' || c == '(' || c == ')' || c == ' ');
    }
    return 0;
}
