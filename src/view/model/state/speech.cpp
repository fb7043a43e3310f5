/*
 * Maps the server's speech status onto one alternative of the Speech variant, with Loading as the
 * fallback for each state other than stopped and ready.
 */
#include "view/model/state/speech.hpp"

#include <algorithm>
#include <cmath>

namespace varnel_desktop::view::model::state {

namespace {

std::optional<double> fraction_of(const api::SpeechStatus& status) {
    // NaN and infinity count as unknown, because clamp would let NaN through; a finite 1.3 becomes
    // 1.
    if (!status.fraction || !std::isfinite(*status.fraction)) {
        return std::nullopt;
    }
    return std::clamp(*status.fraction, 0.0, 1.0);
}

} // namespace

Speech Speech::from_status(const api::SpeechStatus& status) {
    if (status.state == api::SpeechState::stopped) {
        return {Stopped{status.error.value_or(std::string())}};
    }
    if (status.state == api::SpeechState::ready) {
        return {Ready{status.model.value_or(std::string())}};
    }
    return {Loading{.fraction = fraction_of(status),
                    .total_bytes = status.total_bytes,
                    .error = status.error,
                    .downloading = status.phase == api::SpeechPhase::downloading}};
}

// Checking and Unreachable are left out: in the first nothing was heard yet, in the second the
// request failed.
bool Speech::answered() const {
    return std::holds_alternative<Loading>(value) || std::holds_alternative<Ready>(value) ||
           std::holds_alternative<Stopped>(value);
}

} // namespace varnel_desktop::view::model::state
