#pragma once
// The words a text shown on Linux must not use: the names of the other platform, its places and its parts
// ("this Mac" is "this computer", the Keychain is the keyring, Login Items are the startup applications).
// Case-sensitive, so "machine" and the lower-case ids ("mac.varnel.agent") are not words of it.
//
// Usage:
//     EXPECT_EQ(tests::macos_word(text), std::nullopt) << text;

#include <array>
#include <optional>
#include <string_view>

namespace tests {

struct MacosWord {
    std::string_view word;
    bool whole; // only where letters, digits or '_' do not go on either side
};

inline constexpr std::array<MacosWord, 9> macos_words = {{
    {"Mac", true},
    {"Macs", true},
    {"macOS", false},
    {"Finder", true},
    {"Dock", true},
    {"System Settings", false},
    {"Keychain", false},
    {"Login Items", false},
    {"Background Items", false},
}};

inline bool word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first of `macos_words` that `text` holds, if any.
inline std::optional<std::string_view> macos_word(std::string_view text) {
    for (const auto& [word, whole] : macos_words) {
        for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
            const auto end = at + word.size();
            const bool alone = (at == 0 || !word_character(text[at - 1])) &&
                               (end == text.size() || !word_character(text[end]));
            if (!whole || alone) {
                return word;
            }
        }
    }
    return std::nullopt;
}

} // namespace tests
