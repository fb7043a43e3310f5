#pragma once
// What can go wrong talking to Hermes, each kind with the sentence the user reads. The label is the short
// word naming the request ("create session", "chat", "run", "steer", "stop", "approval").

#include "common/http_client.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace varnel_server::hermes {

class HermesError {
public:
    enum class Kind {
        transport,
        timed_out,
        stalled,
        http_status,
        chat,
        approval_failed,
        unexpected,
        pool_task,
        bad_address
    };

    static HermesError transport(std::string label, std::string library_text);
    static HermesError timed_out(std::string label, std::uint64_t seconds);
    static HermesError stalled(std::string label, std::uint64_t seconds);
    static HermesError http_status(std::string label, std::uint16_t status, std::string excerpt);
    static HermesError chat(std::string text);
    static HermesError approval_failed(HermesError cause);
    static HermesError unexpected(std::string reader_text);
    static HermesError pool_task(std::string task_text);
    static HermesError bad_address(std::string address);

    Kind kind() const { return kind_; }
    std::uint16_t status() const { return status_; }
    // The body excerpt of an HTTP status error.
    const std::string& excerpt() const { return detail_; }
    // The error an approval answer failed with.
    const HermesError* cause() const { return cause_.get(); }

    std::string text() const;

private:
    HermesError(Kind kind, std::string label, std::string detail)
        : kind_(kind), label_(std::move(label)), detail_(std::move(detail)) {}

    Kind kind_;
    std::string label_;
    std::string detail_; // the library's or the reader's text, the excerpt, the address
    std::uint64_t seconds_ = 0;
    std::uint16_t status_ = 0;
    std::shared_ptr<const HermesError> cause_;
};

// A request that did not come back: which of its limits ran out decides the kind, with that limit in whole
// seconds (0 when the request had none); any other failure is a transport error with the library's text.
HermesError from_http(std::string label, const varnel::http_client::Error& error,
                      const varnel::http_client::Limits& limits);

} // namespace varnel_server::hermes
