#pragma once
// The one interface through which the handoff workflow reaches a coding app: list its projects, name the
// authorization a launch would go out under, and launch. One object serves every task of the server at once.
//
// A grant namespace is an opaque text naming the authorization (the stored credentials) under which launches
// go out; it changes whenever that authorization does. The workflow saves it with each attempt and compares
// it before every launch or retry, so that a request is never replayed under another grant.

#include "server/handoff/records.hpp"

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varnel_server::handoff {

template <class T> using Outcome = std::expected<T, std::string>;

// Called at the last moment before a launch request is written to the coding app: a refusal aborts the
// launch, which then sent nothing.
using LaunchGuard = std::shared_ptr<const std::function<Outcome<void>()>>;

class Transport {
public:
    virtual ~Transport() = default;

    [[nodiscard]] virtual boost::asio::awaitable<Outcome<std::vector<Project>>> projects() = 0;
    // The namespace of the app's single authorization.
    [[nodiscard]] virtual Outcome<std::string> grant_namespace() = 0;
    // The namespace a launch into that project would go out under. May block on stored credentials: call it
    // on the blocking pool.
    [[nodiscard]] virtual Outcome<std::string> namespace_for(const std::string& project_id) = 0;
    // `launch_checked` with the failure reduced to its message.
    [[nodiscard]] virtual boost::asio::awaitable<Outcome<Receipt>> launch(Request request, Project project,
                                                                          std::string grant_namespace) = 0;
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<Receipt, LaunchError>>
    launch_guarded(Request request, Project project, std::string grant_namespace, LaunchGuard guard) = 0;
    // `launch_guarded` with a guard that always allows.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<Receipt, LaunchError>>
    launch_checked(Request request, Project project, std::string grant_namespace) = 0;
};

} // namespace varnel_server::handoff
