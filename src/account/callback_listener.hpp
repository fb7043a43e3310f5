#pragma once
// The one-shot HTTP listener on 127.0.0.1 that the browser comes back to. It serves one connection at a
// time, answers every request it cannot use (and keeps waiting), and holds the connection that brought a
// usable code open, so that the browser hears how the exchange ended. Blocking.

#include "account/failure.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace varnel_desktop::account {

struct Waits {
    std::chrono::milliseconds callback{std::chrono::seconds(600)}; // for a usable callback, in all
    std::chrono::milliseconds connection{std::chrono::seconds(3)}; // to read one request, and to answer it
    std::chrono::milliseconds poll{50};                            // between looks for a connection
};

// The limits a browser's request is held to.
inline constexpr std::size_t max_head_bytes = 8192;
inline constexpr std::size_t max_headers = 48;

class CallbackListener {
public:
    struct Code {
        std::string code;
    };

    // Bound to 127.0.0.1 on a port the system chooses; fails with the system's text.
    [[nodiscard]] static std::expected<CallbackListener, std::string> open();

    CallbackListener(CallbackListener&&) noexcept;
    CallbackListener& operator=(CallbackListener&&) noexcept;
    ~CallbackListener();

    std::uint16_t port() const;

    // Until a usable callback for `state` (its connection then held), `Declined`, `Cancelled` when `cancel`
    // is seen set (at the start, after each idle look, after each served connection) or `TimedOut`.
    std::variant<Code, Failure> wait(std::string_view state, const std::atomic<bool>& cancel,
                                     const Waits& waits);
    // No more connections are taken.
    void stop_listening();
    // Answers the held connection, if any, with a whole page and closes it.
    void answer_held(std::string_view page, std::chrono::milliseconds limit);

private:
    struct Impl;
    explicit CallbackListener(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

} // namespace varnel_desktop::account
