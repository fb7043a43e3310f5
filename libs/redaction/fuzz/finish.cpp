// Any bytes as a field of a crash record: finish() never crashes, gives well-formed UTF-8, and no known value
// is left in it in any ASCII letter case (a short one as a whole word, the only way it is matched).

#include "redaction/finish.hpp"

#include "redaction/ascii.hpp"
#include "redaction/known.hpp"
#include "redaction/unicode.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

namespace r = varnel_redaction;

const r::Known& known() {
    static const r::Known values(std::vector<std::string>{"/home/alice", "alice", "alices-laptop.lan",
                                                          "alices-laptop", "/opt/varnel",
                                                          "vrnm_Zq81secretToken", "zo\u00eb", "jo-jo"});
    return values;
}

// A neighbour that surely makes no word with the value: none, or an ASCII character that is no letter or
// digit. (A non-ASCII one may lower-case to a letter.)
bool is_clear(std::string_view text, std::size_t at) {
    return at >= text.size() ||
           (static_cast<unsigned char>(text[at]) < 0x80 && !r::ascii::is_alnum(text[at]));
}

bool is_short(std::string_view value) {
    return value.size() <= 5 && value.find_first_of("/ ") == std::string_view::npos;
}

bool left_in(std::string_view text, std::string_view value) {
    for (auto at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1)) {
        if (!is_short(value) || ((at == 0 || is_clear(text, at - 1)) && is_clear(text, at + value.size()))) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string out = r::finish(input, known());
    if (r::unicode::valid(out) != out) {
        __builtin_trap();
    }
    const std::string lower = r::ascii::lower(out);
    for (const auto& value : known().values()) {
        if (left_in(lower, r::ascii::lower(value))) {
            __builtin_trap();
        }
    }
    return 0;
}
