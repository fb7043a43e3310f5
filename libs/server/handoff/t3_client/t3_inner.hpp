#pragma once
// What the copies of one `T3` share.

#include "common/async/async_mutex.hpp"
#include "common/async/shared_result.hpp"
#include "server/handoff/t3_client/t3.hpp"

#include <mutex>
#include <optional>

namespace varnel_server::handoff::t3_client {

// The result of one discovery, handed to every caller that joined it.
using Discovered = Outcome<std::vector<Project>>;

struct T3::Inner {
    boost::asio::thread_pool& blocking;
    Outcome<mcp::Url> url;
    Outcome<t3::CredentialStore> store;
    // One pairing attempt at a time, taken without waiting.
    varnel::async::AsyncMutex connect_lock;

    std::mutex pair_failure_mutex;
    std::optional<std::string> pair_failure; // the text of the last pairing attempt, when it failed

    std::mutex discovery_mutex;
    // The slot of the discovery started last; set once, when that discovery ends.
    std::optional<varnel::async::SharedResult<Discovered>> discovery;
};

} // namespace varnel_server::handoff::t3_client
