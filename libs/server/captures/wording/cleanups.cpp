// Transcript clean-ups.

#include "server/captures/wording/cleanups.hpp"

#include "server/captures/core.hpp"
#include "server/captures/log.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/captures/wording/titling.hpp"
#include "server/text/cutting.hpp"

#include <fmt/format.h>

namespace varnel_server::captures::wording {
namespace asio = boost::asio;

// Has a transcript cleaned in the background and swaps in the result if it still applies. The call
// takes the next number from State, records it under the capture's id in place of an earlier
// entry, and spawns a task holding its own copies of the arguments. When the cleaner answers, the
// task hands number, sent text and outcome to cleaned within a pipeline step. The done signal
// follows that step, so a waiter finds the outcome already dealt with.
void Cleanups::start(State& state, std::string_view id, const std::string& text) const {
    const std::uint64_t number = ++state.cleanups;
    CleanupDone done;
    state.cleaning.insert_or_assign(std::string(id), Cleaning{done, number});
    auto pending = core_.cleaner->clean(text);
    auto task = [](Captures pipeline, std::string id, std::string text, std::uint64_t number,
                   recording::Sender<bool> signal, decltype(pending) pending,
                   std::chrono::steady_clock::time_point started) -> asio::awaitable<void> {
        auto outcome = co_await std::move(pending);
        // A failed clean-up and one that gave no text both become nullopt here, so the step and
        // the signal below still happen.
        const std::optional<std::string> cleaned = outcome ? std::move(*outcome) : std::nullopt;
        auto store = [&] { pipeline.cleanups().cleaned(id, number, text, cleaned, started); };
        co_await pipeline.step(std::move(store));
        signal.send(true);
    };
    spawn(core_.executor(), task(core_.handle(), std::string(id), text, number, recording::Sender<bool>(done),
                                 std::move(pending), std::chrono::steady_clock::now()));
}

void Cleanups::cleaned(std::string_view id, std::uint64_t number, const std::string& uncleaned,
                       const std::optional<std::string>& cleaned_text,
                       std::chrono::steady_clock::time_point started) const {
    auto state = core_.lock();
    const auto found = state->cleaning.find(id);
    // If clean-ups 4 and 5 were started for one capture, answer 4 finds number 5 here: it is not
    // current, leaves the newer entry in place and cannot touch the transcript.
    const bool current = found != state->cleaning.end() && found->second.number == number;
    if (current) {
        state->cleaning.erase(found);
    }
    std::string text = uncleaned;
    if (current && cleaned_text && !cleaned_text->empty()) {
        auto apply = [&]() -> Result<bool> {
            auto capture = stored(state->store->get(id));
            if (!capture) {
                return std::unexpected(std::move(capture.error()));
            }
            // The transcript may have been replaced or the capture removed while the cleaner ran;
            // false leaves the store alone without logging a failure.
            if (!*capture || (*capture)->transcript != uncleaned) {
                return false;
            }
            if (auto set = stored(state->store->set_cleaned(id, *cleaned_text, uncleaned)); !set) {
                return std::unexpected(std::move(set.error()));
            }
            if (auto shown = state->notify(id); !shown) {
                return std::unexpected(std::move(shown.error()));
            }
            return true;
        };
        auto applied = apply();
        if (!applied) {
            log_failure(id, "cleanup not stored", applied.error().text());
        } else if (*applied) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            log_capture_words(id, fmt::format("cleaned up in {} ms", took.count()),
                              text::prefix(*cleaned_text, 80));
            text = *cleaned_text;
        }
    }
    // Without an agent there is no reply to wait for, so the title is made from the text alone.
    // The lock is still held, as summarize works on the same State.
    if (!core_.has_agent()) {
        if (auto titled = titling_.summarize(*state, id, text, std::nullopt); !titled) {
            log_failure(id, "not titled", titled.error().text());
        }
    }
}

} // namespace varnel_server::captures::wording
