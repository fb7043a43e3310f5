#pragma once
// The steps of an agent's turn and what of a finished turn is kept.

#include "api-records/flavour.hpp"
#include "api-records/layout.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_api_records {

template <class F> struct BasicActivityStep {
    typename F::template Word<StepKind> kind = F::start(StepKind::note);
    std::string text{};
    typename F::template Word<StepStatus> status = F::start(StepStatus::running);

    bool operator==(const BasicActivityStep&) const = default;
};

// A step as kept after its turn; written flat: kind, text, status, at.
template <class F> struct BasicKeptStep {
    BasicActivityStep<F> step{};
    std::string at{};

    bool operator==(const BasicKeptStep&) const = default;
};

template <class F> struct BasicTurnActivity {
    std::vector<BasicKeptStep<F>> steps{};
    std::string reply{}; // the empty text when there is none

    bool operator==(const BasicTurnActivity&) const = default;

    // The server's, of its own stored form. The text must be an object holding `steps` and `reply` once each
    // (other keys are skipped), or an array of those two values; each step an object holding its four keys
    // once each.
    [[nodiscard]] static std::expected<BasicTurnActivity, std::string> read(std::string_view json);

    // What of a finished or stopped turn is kept: without `keep_reply` the reply becomes the empty text; an
    // activity left with no steps and a blank reply is not kept at all.
    static std::optional<BasicTurnActivity> kept(BasicTurnActivity activity, bool keep_reply);
};

using ActivityStep = BasicActivityStep<Served>;
using KeptStep = BasicKeptStep<Served>;
using TurnActivity = BasicTurnActivity<Served>;

template <> std::expected<TurnActivity, std::string> TurnActivity::read(std::string_view json);
template <> std::optional<TurnActivity> TurnActivity::kept(TurnActivity activity, bool keep_reply);

template <class F> constexpr auto layout_of(const BasicActivityStep<F>*) {
    using S = BasicActivityStep<F>;
    return layout<S>("struct ActivityStep", field("kind", &S::kind), field("text", &S::text),
                     field("status", &S::status));
}

// The desktop reads `at` first, and only then the step's keys, so a missing `at` is named before anything
// amiss in those.
template <class F> constexpr auto layout_of(const BasicKeptStep<F>*) {
    using K = BasicKeptStep<F>;
    return layout<K>("struct KeptStep", flattened(&K::step), field("at", &K::at));
}

template <class F> constexpr auto layout_of(const BasicTurnActivity<F>*) {
    using T = BasicTurnActivity<F>;
    return layout<T>("struct TurnActivity", Forms::object_or_sequence, field("steps", &T::steps),
                     field("reply", &T::reply));
}

} // namespace varnel_api_records
