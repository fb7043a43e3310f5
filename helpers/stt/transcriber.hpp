#pragma once
// The speech helper's side of the conversation with the server: one request line at a time, one session at a
// time. Lines it cannot use are ignored without an answer.

#include "helpers/stt/recognizer.hpp"

#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_stt {

// One decoded request line.
struct Inbound {
    std::string t;
    std::optional<std::string> id;
    std::optional<std::string> pcm; // Base64 of 16-bit little-endian samples
};

// Nothing when the line is not a JSON object with a string `t` (and, when present, a string `id` and `pcm`).
std::optional<Inbound> decode_inbound(std::string_view line);

class Transcriber {
public:
    using Emit = std::function<void(const nlohmann::ordered_json& event)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    Transcriber(Recognizer& recognizer, Emit emit, Clock clock = std::chrono::steady_clock::now);

    void handle(std::string_view line);

private:
    void start(std::optional<std::string> id);
    void audio(const std::string& id, const std::string& pcm);
    void end(const std::string& id);

    Recognizer& recognizer_;
    Emit emit_;
    Clock clock_;
    std::optional<std::string> active_;
    std::string last_partial_;
};

} // namespace varnel_stt
