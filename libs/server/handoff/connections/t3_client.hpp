#pragma once
// The real client of a connection: the T3 client (t3_client/t3.hpp) behind the registry's `Client`.

#include "server/handoff/connections/client.hpp"
#include "server/handoff/t3_client/t3.hpp"

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <memory>
#include <string>

namespace varnel_server::handoff::connections {

std::shared_ptr<Client> make_t3_client(boost::asio::thread_pool& blocking, const std::string& endpoint,
                                       const std::filesystem::path& credentials,
                                       t3_client::Backing backing = {});

} // namespace varnel_server::handoff::connections
