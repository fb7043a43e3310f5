/*
 * Holds the four expressions as function-local statics, each compiled on the first call of its
 * accessor, which C++ makes safe when threads race to be first.
 */
#include "server/handoff/commands/start_patterns.hpp"

namespace varnel_server::handoff::commands::start {
namespace regex = varnel::regex;

// The lazy intro ends at the earliest launch wording from which the rest can match up to the end
// of the text. The intro may span lines; the destination may not.
const regex::Regex& start_pattern() {
    static const auto pattern = regex::Regex::constant(
        R"((?is)^(?P<intro>.*?)(?:please )?launch (?:this task|the task|this) (?:in|on|to) )"
        R"((?P<destination>[^.!?\n]+?),? and (?:then )?(?:get started on (?:the )?work|start (?:the )?work|)"
        R"(start working|begin work|get started) (?:immediately|now|right away)[.!]*$)");
    return pattern;
}

// Whole words only: "no" does not match inside "now", while `refus\w*` also takes "refusing".
const regex::Regex& unsafe_pattern() {
    static const auto pattern = regex::Regex::constant(
        R"((?i)\b(?:no|not|never|avoid|refrain|forbid\w*|prohibit\w*|refus\w*|declin\w*|lest|stop|cancel|)"
        R"(but|however|instead|don't|do not|cannot|can't|won't|shouldn't|wouldn't|mustn't|without|unless|if|)"
        R"(maybe|perhaps|possibly|whether|should|may|might|wonder|question|consider|thinking|would|could|)"
        R"(quote|quoted|example|say|saying|said|told|asked|hear|reported|phrase|command|imagine|pretend|)"
        R"(hypothetical)\b)");
    return pattern;
}

// Unlike the start pattern it is not anchored, and other words may stand between "and" and the
// start wording within the sentence.
const regex::Regex& attempt_pattern() {
    static const auto pattern = regex::Regex::constant(
        R"((?i)\blaunch (?:this task|the task|this) (?:in|on|to) (?P<destination>[^.!?\n]+?)\band\b)"
        R"([^.!?\n]*?\b(?:start (?:the )?work|start working|begin work|get started(?: on (?:the )?work)?) )"
        R"((?:now|immediately|right away)\b)");
    return pattern;
}

const regex::Regex& t3_pattern() {
    static const auto pattern = regex::Regex::constant(R"((?i)\bt3\b)");
    return pattern;
}

} // namespace varnel_server::handoff::commands::start
