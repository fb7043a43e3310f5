/*
 * Turns a connection into a T3 target and makes two fixed rows, one that copies the brief and one
 * that suggests a local T3. Nothing is looked up and no state is kept.
 */
#include "server/handoff/targets/targets.hpp"

namespace varnel_server::handoff::targets {

Target of_connection(const connections::Connection& connection) {
    return Target{.id = connection.id,
                  .kind = TargetKind::t3,
                  .name = connection.name,
                  .detail = connection.detail,
                  .endpoint = connection.endpoint,
                  .connected = connection.connected};
}

// Has no endpoint, yet counts as connected, since there is nothing to pair before it can be used.
Target copy_markdown() {
    return Target{.id = std::string(copy_markdown_id),
                  .kind = TargetKind::copy_markdown,
                  .name = "Copy Markdown",
                  .detail = "Copy the brief to paste into another app. Nothing launches.",
                  .endpoint = std::nullopt,
                  .connected = true};
}

// Makes the row without checking for an installation; whether to offer it is the caller's
// decision.
Suggestion local_t3() {
    return Suggestion{.id = std::string(local_t3_id),
                      .kind = TargetKind::t3,
                      .name = "T3 on this computer",
                      .detail =
                          "T3 Code appears to be installed on the Varnel host. Add its server URL and pair "
                          "it to use it as a target.",
                      .endpoint = std::nullopt};
}

} // namespace varnel_server::handoff::targets
