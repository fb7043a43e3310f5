#pragma once
// Recordings that end without the device: a cut-off keeps what arrived as a draft that expects more (or puts
// back the attempt before a resend that brought less), and the idle reaper cuts off recordings whose audio
// stopped coming.

#include "server/captures/ending/end_of_recording.hpp"
#include "server/captures/ending/speech.hpp"
#include "server/captures/error.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace varnel_server::captures {

struct Core;
struct State;
class Captures;
} // namespace varnel_server::captures

namespace varnel_server::captures::recovery {

class CutOffs {
public:
    CutOffs(Core& core, ending::EndOfRecording& ending, ending::Speech& speech)
        : core_(core), ending_(ending), speech_(speech) {}

    // Ends the recording without the device: what arrived is finalized and kept as a draft that expects more;
    // a resend that brought less than the attempt before it is rolled back instead.
    [[nodiscard]] Result<void> cut_off(State& state, std::string_view id) const;
    // Cuts off every recording whose audio stopped coming for longer than its idle limit.
    void reap_idle() const;

private:
    // The resend brought no more than the attempt before it: that attempt is put back.
    [[nodiscard]] Result<void> put_back_before(State& state, std::string_view id, std::int64_t here) const;

    Core& core_;
    ending::EndOfRecording& ending_;
    ending::Speech& speech_;
};

// The idle reaper: every tick, while the pipeline is there, cuts off recordings whose audio stopped coming.
void spawn_reaper(const Captures& pipeline, std::chrono::milliseconds tick);

} // namespace varnel_server::captures::recovery
