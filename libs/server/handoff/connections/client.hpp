#pragma once
// What the connections need of the client of one T3 Code server: the state of its stored authorization, its
// grant namespace, pairing, project discovery within a budget, a guarded launch, and the removal of its
// credential. The registry makes one per connection on first use (t3_client.hpp makes the real one) and keeps
// it for the life of the server; tests may hand it a maker of their own.

#include "server/handoff/transport.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varnel_server::handoff::connections {

class Client {
public:
    virtual ~Client() = default;

    // Blocking: whether the stored credentials can be read and used; otherwise the sentence saying why
    // (pair with a code, the authorization expired, the credential store failed).
    [[nodiscard]] virtual Outcome<void> usable() = 0;
    // Blocking: the grant namespace of the stored credentials.
    [[nodiscard]] virtual Outcome<std::string> grant_namespace() = 0;
    [[nodiscard]] virtual boost::asio::awaitable<Outcome<void>> pair(std::string code) = 0;
    // The server's projects with T3's own ids and no connection fields.
    [[nodiscard]] virtual boost::asio::awaitable<Outcome<std::vector<Project>>>
    projects_with_budget(std::chrono::milliseconds budget) = 0;
    // With T3's own project id and the namespace without the registry's connection prefix.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<Receipt, LaunchError>>
    launch_guarded(Request request, Project project, std::string grant_namespace, LaunchGuard guard) = 0;
    // Blocking: deletes the connection's stored credential; nothing stored is success.
    [[nodiscard]] virtual Outcome<void> remove_credentials() = 0;
};

// Makes the client of the connection with this endpoint, whose credential lives at this path.
using ClientMaker = std::function<std::shared_ptr<Client>(const std::string& endpoint,
                                                          const std::filesystem::path& credentials)>;

} // namespace varnel_server::handoff::connections
