#pragma once
// The streams of one relay connection by the relay's request id: the connection cancels them all when it
// ends, each worker takes its own out when its stream ends.

#include "relay/tunneled_stream.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace varnel_desktop::relay::tunnel {

// A connection's streams by the relay's request id, shared with their workers.
class StreamTable {
public:
    void add(std::uint64_t rid, std::shared_ptr<TunneledStream> stream);
    void remove(std::uint64_t rid);
    // None when the table has no stream of this id.
    std::shared_ptr<TunneledStream> find(std::uint64_t rid) const;
    // Cancels every stream of the table; they stay in it until their workers end.
    void cancel_all();

private:
    mutable std::mutex lock_;
    std::map<std::uint64_t, std::shared_ptr<TunneledStream>> streams_;
};

} // namespace varnel_desktop::relay::tunnel
