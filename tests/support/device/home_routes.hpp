#pragma once
// The device simulator on the home network: it talks plain HTTP/1.1 to the home listener as a watch on the
// same network would, pairing with the code shown on the Mac (its Hello, its Reveal with the pairing secret
// it was given, then the wait for the sealed result), and then sending sealed requests and following the
// sealed event stream.
//
//     varnel_test::HomeRoutes home(watch, listener_port);
//     ASSERT_EQ(home.hello("0427").status, 200);   // the device now holds the Mac's keys and the secret
//     ASSERT_EQ(home.reveal("0427").status, 200);
//     auto result = home.result("0427");            // 200 once the user confirmed on the Mac
//     auto answer = home.forward({.method = "GET", .path = "/health"});

#include "tests/support/device/device_sim.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/response_reader.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnel_test {

class HomeRoutes {
public:
    // The device must outlive this. It reaches the listener on 127.0.0.1, from the loopback address `from`
    // when one is given ("127.0.0.2" stands for another device on the network).
    HomeRoutes(DeviceSim& device, int port, std::string from = {})
        : device_(device), port_(port), from_(std::move(from)) {}

    // POST /v1/pair/{code}/hello with the device's Hello. A 200 answer is taken: the device works out the
    // keys and keeps the pairing secret.
    HttpResponse hello(const std::string& code);
    // POST /v1/pair/{code}/reveal with the device's Reveal and the secret it kept (or `secret`).
    HttpResponse reveal(const std::string& code, std::optional<std::string> secret = std::nullopt);
    // GET /v1/pair/{code}/result; a 200 answer's sealed result is opened, and the device takes its id.
    HttpResponse result(const std::string& code, std::optional<std::string> secret = std::nullopt,
                        std::chrono::milliseconds limit = answer_patience);
    const std::optional<proto::pair::PairResult>& pair_result() const { return pair_result_; }
    const std::optional<std::string>& secret() const { return secret_; }

    // The request sealed and POSTed to /v1/forward under the device's id; the opened answer, or what went
    // wrong (the listener's own status and body, or that the answer did not open).
    std::expected<DeviceSim::Answer, std::string> forward(const DeviceSim::Request& request);

    // The request sealed and POSTed to /v1/stream; the records opened one by one as they come, until
    // `enough` says so, the answer ends or the time runs out. A refusal is the listener's status and body.
    using Enough = std::function<bool(const std::vector<DeviceSim::Answer>&)>;
    std::expected<std::vector<DeviceSim::Answer>, std::string>
    stream(const DeviceSim::Request& request, const Enough& enough,
           std::chrono::milliseconds limit = answer_patience);

private:
    std::optional<HttpResponse> call(const std::string& method, const std::string& target,
                                     const Headers& headers, const std::string& body,
                                     std::chrono::milliseconds limit = answer_patience);

    DeviceSim& device_;
    int port_;
    std::string from_;
    std::optional<std::string> secret_;
    std::optional<proto::pair::PairResult> pair_result_;
};

} // namespace varnel_test
