/*
 * Makes a computer's name fit for display in steps whose order matters. The bytes become valid
 * UTF-8 first so that next_scalar can walk them, then unwanted characters go, and only then is the
 * rest trimmed and cut, so dropped characters do not count towards the limit.
 */
#include "account/mac_name.hpp"

#include "common/text.hpp"
#include "platform/network/host.hpp"

namespace varnel_desktop::account {
namespace {

constexpr std::size_t name_limit = 64;

// Control characters and the text-direction embeddings, overrides and isolates.
bool is_dropped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string mac_name_of(const std::optional<std::string>& computer_name) {
    const std::string valid = varnel::text::from_bytes_lossy(computer_name.value_or(""));
    std::string kept;
    for (std::size_t pos = 0; pos < valid.size();) {
        const char32_t c = varnel::text::next_scalar(valid, pos);
        if (!is_dropped(c)) {
            varnel::text::append_utf8(kept, c);
        }
    }
    const std::string_view trimmed = varnel::text::trim(kept);
    std::string cut;
    std::size_t count = 0;
    // Counts code points, not bytes: 70 times é is cut to 64, which is 128 bytes.
    for (std::size_t pos = 0; pos < trimmed.size() && count < name_limit; ++count) {
        varnel::text::append_utf8(cut, varnel::text::next_scalar(trimmed, pos));
    }
    // The cut can leave a space at the end: 63 letters, a space and more letters give 63 letters.
    std::string name(varnel::text::trim(cut));
    return name.empty() ? "Computer" : name;
}

std::string mac_name() {
    return mac_name_of(platform::network::host::name());
}

} // namespace varnel_desktop::account
