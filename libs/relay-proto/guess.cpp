/*
 * Decides whether a try at a code may go ahead, and takes it back out of the counts when the code
 * proves right. try_guess weighs the client's own count and the shared window, then records both
 * and returns a receipt; hit uses the start times in that receipt to refund only the periods it
 * was counted in. One mutex guards the counts throughout.
 */
#include "relay-proto/guess.hpp"

namespace varnel_relay_proto::guess {
namespace {

// Periods are measured in whole seconds passed; a clock reading before `since` counts as none passed.
bool younger_than(Instant now, Instant since, std::chrono::seconds period) {
    if (now <= since) {
        return true;
    }
    // The cast drops fractions: with a 60-second period, 59.9 seconds passed is still younger and
    // 60 is not.
    return std::chrono::duration_cast<std::chrono::seconds>(now - since) < period;
}

} // namespace

Guesses::Guesses() : Guesses([] { return Clock::now(); }) {}

Guesses::Guesses(std::function<Instant()> clock) : clock_(std::move(clock)) {}

std::optional<Guess> Guesses::try_guess(std::string_view key, std::uint32_t client_limit,
                                        std::uint32_t window_limit, std::uint32_t repeat_limit) {
    const std::lock_guard lock(mutex_);
    // The clock runs with the mutex held, so a supplied one must not call back into this object.
    const Instant now = clock_();

    auto entry = counts_.clients.find(key);
    // An expired entry counts as no prior tries, even though it is still in the table.
    const std::uint32_t prior =
        entry != counts_.clients.end() && younger_than(now, entry->second.first, client_period)
            ? entry->second.count
            : 0;
    const bool window_continues =
        counts_.window_start && younger_than(now, *counts_.window_start, window_length);
    const Instant window_start = window_continues ? *counts_.window_start : now;
    const std::uint32_t window_count = window_continues ? counts_.window_count : 0;
    const std::uint32_t repeat_count = window_continues ? counts_.repeat_count : 0;

    // The repeat allowance binds only clients with prior tries. With a client limit of 5, the
    // fifth try sees 4 prior and passes; the sixth sees 5 and is refused.
    if ((prior > 0 && repeat_count >= repeat_limit) || window_count >= window_limit ||
        prior >= client_limit) {
        return std::nullopt;
    }

    // The client is recorded before the window is counted: an allocation failure then leaves all unchanged.
    std::optional<Instant> key_since;
    // Pruning happens only when a new client meets a full table. If no entry has expired, the
    // client goes unrecorded and its try counts in the window alone.
    if (entry == counts_.clients.end() && counts_.clients.size() >= table_limit) {
        std::erase_if(counts_.clients, [now](const auto& item) {
            return !younger_than(now, item.second.first, client_period);
        });
    }
    if (entry == counts_.clients.end() && counts_.clients.size() < table_limit) {
        // Starts at 0 because the increment below makes it 1.
        entry = counts_.clients.emplace(std::string(key), ClientCount{now, 0}).first;
    }
    if (entry != counts_.clients.end()) {
        ClientCount& client = entry->second;
        if (!younger_than(now, client.first, client_period)) {
            client = ClientCount{now, 1};
        } else {
            ++client.count;
        }
        key_since = client.first;
    }

    counts_.window_start = window_start;
    counts_.window_count = window_count + 1;
    counts_.repeat_count = repeat_count + (prior > 0 ? 1 : 0);
    return Guess{std::string(key), window_start, key_since, prior > 0};
}

void Guesses::hit(const Guess& guess) {
    const std::lock_guard lock(mutex_);
    // Equal start times show that the entry is still in the period the try was counted in; a
    // restarted one is left alone.
    if (const auto entry = counts_.clients.find(guess.key);
        entry != counts_.clients.end() && guess.key_since && *guess.key_since == entry->second.first) {
        if (entry->second.count <= 1) {
            // A count that would fall to zero is removed, which also frees its place in the table.
            counts_.clients.erase(entry);
        } else {
            --entry->second.count;
        }
    }
    if (counts_.window_start && *counts_.window_start == guess.window_start) {
        if (counts_.window_count > 0) {
            --counts_.window_count;
        }
        if (guess.repeat && counts_.repeat_count > 0) {
            --counts_.repeat_count;
        }
    }
}

GuessCounts Guesses::counts() const {
    const std::lock_guard lock(mutex_);
    return counts_;
}

} // namespace varnel_relay_proto::guess
