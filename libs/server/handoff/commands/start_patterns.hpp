#pragma once
// The expressions of start-work requests, compiled once per process and shared read-only by every thread.
// Each search is bounded: a message that would make one run away counts as no match.

#include "common/regex.hpp"

#include <cstddef>

namespace varnel_server::handoff::commands::start {

// The whole shape of a request; groups: the intro, then the destination.
const varnel::regex::Regex& start_pattern();
inline constexpr std::size_t start_intro_group = 1;
inline constexpr std::size_t start_destination_group = 2;

// Words that withdraw, hedge, quote or report, anywhere in the message.
const varnel::regex::Regex& unsafe_pattern();

// A looser shape that finds an attempt anywhere in a message; group: the destination.
const varnel::regex::Regex& attempt_pattern();
inline constexpr std::size_t attempt_destination_group = 1;

// "t3" as a whole word.
const varnel::regex::Regex& t3_pattern();

} // namespace varnel_server::handoff::commands::start
