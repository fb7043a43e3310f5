#pragma once
// Recognition sessions over the one speech helper. Sessions run one at a time, in the order they were opened:
// each waits for the one before it to finish and for the model to be ready, keeping the audio pushed
// meanwhile, then streams its audio to the helper and, at its end, waits for the final text.

#include "server/worker_interfaces.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

namespace varnel_server::stt {

class Shared;

// Opens a session for the capture `id` and starts its task on `executor`; never fails and never waits.
std::unique_ptr<traits::SttSession> open_session(const boost::asio::any_io_executor& executor,
                                                 std::shared_ptr<Shared> shared, std::string id,
                                                 traits::Stt::PartialCallback on_partial);

} // namespace varnel_server::stt
