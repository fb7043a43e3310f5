#include "upkeep/release/client.hpp"

#include "platform/build_info.hpp"
#include "upkeep/release/address.hpp"

#include <fmt/format.h>

namespace varnel_desktop::upkeep::release {
namespace {

constexpr std::chrono::seconds connect_limit{30};

bool may_fetch_from(const Address& address) {
    if (address.has_credentials || address.host.empty()) {
        return false;
    }
    return address.scheme == "https" || (address.scheme == "http" && address.host == "127.0.0.1");
}

} // namespace

Client::Client(std::string address, std::chrono::seconds overall, std::chrono::seconds per_read)
    : address_(std::move(address)),
      // The wait for the answer's head is a wait for incoming data as much as the waits within its body.
      limits_{.overall = overall, .per_read = per_read, .receive_response = per_read},
      agent_(varnel::http_client::AgentSettings{.connect_limit = connect_limit}) {}

varnel::http_client::Request Client::request() const {
    return {
        .method = "GET",
        .url = address_,
        .headers = {{"User-Agent", fmt::format("Varnel/{}", platform::build_info::version())}},
        .body = std::nullopt,
        .limits = limits_,
    };
}

std::expected<varnel::http_client::Response, varnel::http_client::Error>
Client::fetch(std::size_t max_body) const {
    // Redirects stay unfollowed (the request's default), so the one request goes where the address says,
    // over https when it says https.
    return agent_.fetch(request(), max_body);
}

std::expected<int, varnel::http_client::Error>
Client::stream(const varnel::http_client::BodyReader& reader) const {
    return agent_.stream(request(), reader);
}

std::expected<Client, std::string> client(std::string_view address, std::chrono::seconds overall,
                                          std::chrono::seconds per_read) {
    const auto parsed = parse_address(address);
    if (!parsed || !may_fetch_from(*parsed)) {
        return std::unexpected("releases are only fetched over https");
    }
    return Client(std::string(address), overall, per_read);
}

std::string failed(std::string_view message, const varnel::http_client::Error& error) {
    return fmt::format("{}: {}", message, error.text());
}

std::string failed(std::string_view message, int status) {
    return fmt::format("{} (HTTP {})", message, status);
}

} // namespace varnel_desktop::upkeep::release
