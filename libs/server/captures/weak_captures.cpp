/*
 * Turns a weak hold on the pipeline into a usable one while it lives.
 */
#include "server/captures/captures.hpp"

namespace varnel_server::captures {

std::optional<Captures> WeakCaptures::upgrade() const {
    if (auto pipeline = pipeline_.lock()) {
        return Captures(std::move(pipeline));
    }
    return std::nullopt;
}

} // namespace varnel_server::captures
