#pragma once
// The shared relay state with one device paired through the relay, played by the device simulator on the
// state's own clock, and a scripted local server that proves it holds this test's token.

#include "api/tests/proving_fake.hpp"
#include "relay/forward/forward.hpp"
#include "relay/pairing/session.hpp"
#include "relay/tests/shared_fixture.hpp"
#include "tests/support/device/device_sim.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>

namespace varnel_relay_test {

namespace forward = varnel_desktop::relay::forward;
namespace pairing = varnel_desktop::relay::pairing;
namespace proto = varnel_relay_proto;

// The error text of a result, or `ok` when it succeeded.
template <class T>
std::string error_of(const std::expected<T, std::string>& result, std::string ok = "forwarded") {
    return result ? ok : result.error();
}
template <class T> std::string error_of(const forward::Forwarded<T>& result, std::string ok = "forwarded") {
    return result ? ok : result.error().text;
}
// The kind of a result's failure; none when it succeeded.
template <class T> std::optional<forward::Failure::Kind> kind_of(const forward::Forwarded<T>& result) {
    return result ? std::nullopt : std::optional(result.error().kind);
}

class ForwardFixture : public SharedFixture {
protected:
    ForwardFixture() {
        pairing::Session session("RELAY-CODE", 1'000);
        const auto reply = session.on_hello(varnel_test::bytes(device_.hello()));
        EXPECT_TRUE(reply && device_.take_hello_reply(*reply));
        EXPECT_TRUE(session.on_reveal(varnel_test::bytes(device_.reveal())));
        auto paired = session.device(device_id, "2026-12-17T06:00:00.000Z");
        EXPECT_TRUE(paired);
        if (paired) {
            keys_ = *store::keys(*paired);
            add(std::move(*paired));
        }
        device_.set_device_id(std::string(device_id));
        device_.set_clock([clock = clock_] { return relay::unix_ms(clock->wall()); });
        api_test::prove_with(server_, token_);
    }

    forward::Target target(forward::Route route = forward::Route::relay) const {
        return {.server_url = server_.url(), .relay_url = "https://relay.example", .route = route};
    }
    // The sealed request forwarded; the device's answer, or the error text.
    std::expected<varnel_test::DeviceSim::Answer, std::string>
    forward_request(const varnel_test::DeviceSim::Request& request,
                    forward::Route route = forward::Route::relay) {
        const auto sealed = device_.seal_request(request);
        auto answer = forward::handle_with(*shared_, target(route), device_id, keys_, sealed.envelope);
        if (!answer) {
            return std::unexpected(answer.error().text);
        }
        auto opened = device_.open_response(sealed.id, *answer);
        if (!opened) {
            return std::unexpected(std::string("the answer does not open on the device"));
        }
        return std::move(*opened);
    }
    // The requests other than the proofs.
    std::vector<varnel_test::RecordedRequest> calls() const {
        std::vector<varnel_test::RecordedRequest> found;
        for (auto& request : server_.requests()) {
            if (request.path != "/health") {
                found.push_back(std::move(request));
            }
        }
        return found;
    }

    static constexpr std::string_view device_id = "dev-watch-1";
    varnel_test::DeviceSim device_{"Ada's Watch"};
    store::Keys keys_{};
    varnel_test::FakeHttp server_;
    const std::string token_ = api_test::fresh_token();
    varnel_test::ScopedEnv token_env_{"VARNEL_TOKEN", token_};
};

} // namespace varnel_relay_test

namespace varnel_desktop::relay::forward {

// Found by argument lookup, so that a failure streams into a test's message as its text.
inline std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    return out << failure.text;
}

} // namespace varnel_desktop::relay::forward
