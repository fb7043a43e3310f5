#pragma once
// The lines exchanged with the speech helper: requests written to its standard input and events read from its
// standard output, one compact JSON object per line, each tagged by its key "t".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnel_server::stt {

struct SttRequest {
    enum class Kind { start, audio, end };

    Kind kind;
    std::string id;  // the session id
    std::string pcm; // audio only: the chunk's bytes in Base64

    static SttRequest start(std::string id) { return {Kind::start, std::move(id), {}}; }
    static SttRequest audio(std::string id, std::string pcm_base64) {
        return {Kind::audio, std::move(id), std::move(pcm_base64)};
    }
    static SttRequest end(std::string id) { return {Kind::end, std::move(id), {}}; }
};

// The request as one line: compact JSON with the keys in the order t, id, pcm, then a line feed.
std::string request_line(const SttRequest& request);

namespace event {

// Model loading; each value is absent when the helper left it out or wrote null.
struct Progress {
    std::optional<std::string> phase;
    std::optional<double> fraction;
    std::optional<std::uint64_t> total_bytes;
    bool operator==(const Progress&) const = default;
};
struct Ready {
    std::string model;
    bool operator==(const Ready&) const = default;
};
struct Partial {
    std::string id;
    std::string text;
    bool operator==(const Partial&) const = default;
};
struct Final {
    std::string id;
    std::string text;
    bool operator==(const Final&) const = default;
};
// A failure of one session (with its id) or of the helper itself.
struct Error {
    std::optional<std::string> id;
    std::string message;
    bool operator==(const Error&) const = default;
};

} // namespace event

using SttEvent = std::variant<event::Progress, event::Ready, event::Partial, event::Final, event::Error>;

// One line read from the helper, with or without its line feed (a carriage return before it is dropped too).
// Nothing when the line is not a well-formed event: not JSON, not an object, an unknown kind, a required key
// missing, a repeated key or a value of the wrong type.
std::optional<SttEvent> parse_event(std::string_view line);

} // namespace varnel_server::stt
