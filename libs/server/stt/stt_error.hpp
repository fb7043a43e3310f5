#pragma once
// The one error type of the speech service. Each kind carries its complete sentence, which reaches users
// through the HTTP layer and the capture records, and the log.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace varnel_server::stt {

class SttError {
public:
    enum class Kind {
        not_built,
        not_set,
        start,
        exited,
        helper,
        timed_out,
        not_restarted,
        session_ended,
        input_backlog,
        held_audio,
        long_line,
    };

    // No file at the helper path.
    static SttError not_built(const std::filesystem::path& path);
    // No helper path configured.
    static SttError not_set();
    // The operating system refused to start the helper.
    static SttError start(const std::filesystem::path& path, const std::string& reason);
    // The helper ended: with its exit code, or without one when a signal ended it.
    static SttError exited(std::optional<int> code);
    // A failure the helper reported in its own words.
    static SttError helper(std::string message);
    static SttError timed_out(std::chrono::milliseconds after);
    // An end was asked for while the helper was not running, and it failed again before it was ready.
    static SttError not_restarted(const SttError& last);
    static SttError session_ended();
    // The helper stopped reading its input and this many bytes of requests were already waiting for it.
    static SttError input_backlog(std::size_t waiting_bytes);
    // More audio arrived while the session waited for the model than is kept for it.
    static SttError held_audio(std::size_t limit_bytes);
    // The helper wrote a line longer than the limit.
    static SttError long_line(std::size_t limit_bytes);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    bool operator==(const SttError&) const = default;

private:
    SttError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

} // namespace varnel_server::stt
