#pragma once
// What every reader of these records gives when a text cannot be read.

#include <expected>
#include <string>

namespace varnel_desktop::records {

// One line that names the kind of fault, the field concerned by its path where there is one, and the line and
// column where reading stopped: "pairing.ShowCode: missing field `code` at line 1 column 39". It never quotes
// the text that was read (a reply or a message may be in it, and these lines end up in logs).
struct ReadError {
    std::string text{};

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T> using Decoded = std::expected<T, ReadError>;

} // namespace varnel_desktop::records
