#pragma once
// The routes that manage the server host's named T3 connections: list them, add one by name and endpoint,
// rename, pair with a one-time code from T3, and remove one; and POST /handoff/t3/connect, which only points
// the caller to the named connections. Each calls one operation of the registry the pipeline holds.
// Refusals of add and rename answer 400; failures of the list, pairing and removal 502.

#include "server/http/api/api_decode.hpp"
#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <string>
#include <type_traits>

namespace varnel_server::http::routes {

// The bodies; each refuses a key it does not name. Their values are the registry's to check.
struct AddConnection {
    std::string name;
    std::string endpoint;
};
struct RenameConnection {
    std::string name;
};
struct PairConnection {
    std::string code;
};

[[nodiscard]] api::json::Read<AddConnection> read_body(std::type_identity<AddConnection>,
                                                       const api::json::Value& object);
[[nodiscard]] api::json::Read<RenameConnection> read_body(std::type_identity<RenameConnection>,
                                                          const api::json::Value& object);
[[nodiscard]] api::json::Read<PairConnection> read_body(std::type_identity<PairConnection>,
                                                        const api::json::Value& object);

// POST /handoff/t3/connect: always 502.
boost::asio::awaitable<api::Response> connect_t3(const api::App& app, api::Request& request);
// GET /handoff/t3/connections: the `Connection` views in list order.
boost::asio::awaitable<api::Response> t3_connections(const api::App& app, api::Request& request);
// POST /handoff/t3/connections with `AddConnection`: the new `Connection`.
boost::asio::awaitable<api::Response> add_t3_connection(const api::App& app, api::Request& request);
// PATCH /handoff/t3/connections/{id} with `RenameConnection`: the renamed `Connection`.
boost::asio::awaitable<api::Response> rename_t3_connection(const api::App& app, api::Request& request);
// DELETE /handoff/t3/connections/{id}: `Done`.
boost::asio::awaitable<api::Response> remove_t3_connection(const api::App& app, api::Request& request);
// POST /handoff/t3/connections/{id}/pair with `PairConnection`: the paired `Connection`.
boost::asio::awaitable<api::Response> pair_t3_connection(const api::App& app, api::Request& request);

} // namespace varnel_server::http::routes
