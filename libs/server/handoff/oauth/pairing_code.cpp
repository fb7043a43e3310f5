/*
 * Strips and upper-cases the typed text first and judges only the result, giving one refusal
 * sentence for each way it can fail.
 */
#include "server/handoff/oauth/pairing_code.hpp"

#include <algorithm>

namespace varnel_server::handoff::oauth {

std::expected<std::string, std::string> pairing_code(std::string_view typed) {
    constexpr std::string_view refused = "Enter the 12-character pairing code from this T3 instance.";
    if (typed.size() > 128) {
        return std::unexpected(std::string(refused));
    }
    std::string code;
    for (const char c : typed) {
        if (std::string_view("\t\n\f\r -").find(c) != std::string_view::npos) {
            continue;
        }
        // "abcd-efgh jkmn" becomes "ABCDEFGHJKMN". A character outside the alphabet is kept, not
        // dropped, so that the check below refuses it.
        code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    const bool in_alphabet =
        std::ranges::all_of(code, [](char c) { return pairing_alphabet.find(c) != std::string_view::npos; });
    if (code.size() != 12 || !in_alphabet) {
        return std::unexpected(std::string(refused));
    }
    return code;
}

} // namespace varnel_server::handoff::oauth
