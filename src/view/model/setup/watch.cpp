/*
 * Counts the watch's rounds and softens its early answers: once a server has answered, later
 * failures are shown as they are, even inside the opening window.
 */
#include "view/model/setup/watch.hpp"

#include <variant>

namespace varnel_desktop::view::model::setup {

bool Watch::next_round() {
    // Tests the count before raising it, so rounds 0, 3 and 6 give true.
    return rounds++ % 3 == 0;
}

state::Speech Watch::shown(state::Speech answer, state::Moment now) {
    if (answer.answered()) {
        answered = true;
        return answer;
    }
    const bool early = std::chrono::duration_cast<std::chrono::seconds>(now - started) < checking_window;
    if (early && !answered && std::holds_alternative<state::Speech::Unreachable>(answer.value)) {
        return {state::Speech::Checking{}};
    }
    return answer;
}

} // namespace varnel_desktop::view::model::setup
