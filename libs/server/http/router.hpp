#pragma once
// Maps a method and a path to its handler. Paths match exactly and case-sensitively; `{id}` matches one
// non-empty segment, and a literal segment wins over it. A path with no route, or a method its path does not
// serve, goes to the fallback, which for a known path is answered with an `Allow` header naming its methods.
// HEAD is served by the GET handler; the connection leaves the body out.

#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::http {

class Router {
public:
    explicit Router(api::Handler fallback) : fallback_(std::move(fallback)) {}

    Router& add(std::string_view method, std::string_view pattern, api::Handler handler);

    // Whether any route has this path, whatever its methods.
    bool has_path(std::string_view path) const;

    boost::asio::awaitable<api::Response> operator()(api::Request& request) const;

private:
    struct Route {
        std::vector<std::string> segments; // "{id}" for the parameter
        std::vector<std::pair<std::string, api::Handler>> methods;
    };

    const Route* match(std::string_view path, std::vector<std::string>* params) const;

    std::vector<Route> routes_;
    api::Handler fallback_;
};

// The server's whole route table with its layers, built once for the App.
api::Handler router(std::shared_ptr<const api::App> app);

} // namespace varnel_server::http
