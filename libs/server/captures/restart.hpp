#pragma once
// The pipeline's background jobs that the start-up begins after it has repaired what an earlier run left:
// restart recovery, and the regular pruning of old audio.

#include "server/captures/captures.hpp"

#include <cstdint>
#include <memory>

namespace varnel_server::stt {
class Stt;
}

namespace varnel_server::captures {

// Waits until the speech model is ready, then recovers the captures an earlier run left unfinished, once. A
// model that cannot load leaves them as they are until the next start.
void spawn_recovery(std::shared_ptr<stt::Stt> speech, const Captures& pipeline);

// For as long as the pipeline lives: every pruning interval of its timings (the first one interval after
// now), removes the audio of finished captures older than the retention.
void spawn_pruning(const Captures& pipeline, std::uint32_t retention_days);

} // namespace varnel_server::captures
