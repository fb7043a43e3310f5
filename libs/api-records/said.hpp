#pragma once
// `Said<E>`: a word of an enumeration as the desktop holds what the server sent. A newer server may send a
// word this build does not know; it is kept as it came, equal to none of the variants, so that it can still
// be shown as it was sent. It is made from a variant or from a word, and compared only with variants:
// comparing it with a text does not compile.
//
//     if (capture.status == CaptureStatus::done) { … }
//     label = std::string(decision.choice.word());

#include "api-records/words.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_api_records {

template <WordEnum E> class Said {
public:
    // No word at all: what a record holds before a word is read into it.
    Said() = default;
    Said(E value) : value_(value) {}
    // The variant the word names, or the word itself when it names none.
    Said(std::string_view word) : value_(parse<E>(word)) {
        if (!value_) {
            unknown_ = std::string(word);
        }
    }
    Said(const char* word) : Said(std::string_view(word)) {}
    Said(const std::string& word) : Said(std::string_view(word)) {}

    // None for a word this build does not know.
    std::optional<E> known() const { return value_; }
    std::string_view word() const { return value_ ? to_string(*value_) : std::string_view(unknown_); }

    friend bool operator==(const Said&, const Said&) = default;
    friend bool operator==(const Said& said, E value) { return said.value_ == value; }
    friend bool operator==(const Said&, const char*) = delete;
    friend bool operator==(const Said&, std::string_view) = delete;
    friend bool operator==(const Said&, const std::string&) = delete;

    // The word, for logs and test messages.
    template <class Char, class Traits>
    friend std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& out,
                                                        const Said& said) {
        return out << said.word();
    }

private:
    std::optional<E> value_{};
    std::string unknown_{};
};

} // namespace varnel_api_records
