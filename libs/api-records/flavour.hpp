#pragma once
// The two sides' forms of the same records. The server makes its records and knows every word and mark in
// them (`Served`); the desktop holds what a server sent, which may be a word this build does not know, or no
// read mark from a server that keeps none (`Client`).

#include "api-records/said.hpp"

#include <optional>

namespace varnel_api_records {

// `start(v)` is what a record's word holds before anything is put in it: the server's default `v`, or on
// the desktop no word at all.
struct Served {
    template <WordEnum E> using Word = E;
    using Mark = bool;
    template <WordEnum E> static constexpr E start(E value) { return value; }
};

struct Client {
    template <WordEnum E> using Word = Said<E>;
    using Mark = std::optional<bool>;
    template <WordEnum E> static Said<E> start(E) { return {}; }
};

} // namespace varnel_api_records
