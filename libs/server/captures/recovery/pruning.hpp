#pragma once
// The regular pruning of old audio. The start-up prunes once itself; this task goes on from there.

#include <cstdint>

namespace varnel_server::captures {

class Captures;
} // namespace varnel_server::captures

namespace varnel_server::captures::recovery {

// For as long as the pipeline lives: every pruning interval of its timings (the first one interval after
// now), removes the audio of finished captures older than the retention.
void spawn_pruning(const Captures& pipeline, std::uint32_t retention_days);

} // namespace varnel_server::captures::recovery
