#pragma once
// The models Hermes offers, from its model options when it lists any, else from its OpenAI-style model list.

#include "server/model.hpp"

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <vector>

namespace boost::asio {
class thread_pool;
}

namespace varnel_server::hermes {

using ModelList = std::expected<std::vector<Model>, std::string>;

// The models, or a sentence for the user. An empty key asks nothing of Hermes; the requests run on the pool.
[[nodiscard]] boost::asio::awaitable<ModelList> model_options(boost::asio::thread_pool& pool,
                                                              std::string base_address, std::string key);

// The same, blocking its thread.
[[nodiscard]] ModelList discover_models(const std::string& base_address, const std::string& key);

} // namespace varnel_server::hermes
