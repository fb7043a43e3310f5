/*
 * Builds the speech service's errors through one factory per kind, the constructor being private.
 * Each factory completes its sentence here, so a reader of the text needs no further context,
 * while code tells errors apart by their kind. Equality compares both: two time-outs with
 * different durations are not equal.
 */
#include "server/stt/stt_error.hpp"

#include "common/text.hpp"

#include <fmt/format.h>

namespace varnel_server::stt {

namespace {

// How a developer builds the speech helper in this repository, and where the build puts it.
constexpr const char* build_command = "cmake --build build --target varnel-stt";
constexpr const char* built_path = "build/helpers/varnel-stt";

} // namespace

// A native path may hold bytes that are not valid text, hence the lossy conversion before
// formatting.
SttError SttError::not_built(const std::filesystem::path& path) {
    return {Kind::not_built, fmt::format("varnel-stt not built at {}. Run: {}",
                                         varnel::text::from_bytes_lossy(path.native()), build_command)};
}

SttError SttError::not_set() {
    return {Kind::not_set, fmt::format("VARNEL_STT_BIN isn't set: point it at varnel-stt ({} makes {})",
                                       build_command, built_path)};
}

SttError SttError::start(const std::filesystem::path& path, const std::string& reason) {
    return {Kind::start, fmt::format("start {}: {}", varnel::text::from_bytes_lossy(path.native()), reason)};
}

// Zero is a code like any other and is reported as one. Without a code the text says killed, which
// also covers a status that could not be read and a shutdown between two helpers.
SttError SttError::exited(std::optional<int> code) {
    if (code) {
        return {Kind::exited, fmt::format("varnel-stt exited with code {}", *code)};
    }
    return {Kind::exited, "varnel-stt was killed"};
}

SttError SttError::helper(std::string message) {
    return {Kind::helper, std::move(message)};
}

SttError SttError::timed_out(std::chrono::milliseconds after) {
    return {Kind::timed_out, fmt::format("stt finalize timed out after {} ms", after.count())};
}

// The last error's whole sentence is embedded after the colon, so the underlying cause stays
// readable; its kind is not kept.
SttError SttError::not_restarted(const SttError& last) {
    return {Kind::not_restarted,
            fmt::format("varnel-stt wasn't running at the end and didn't start again: {}", last.text())};
}

SttError SttError::session_ended() {
    return {Kind::session_ended, "stt session already ended"};
}

SttError SttError::input_backlog(std::size_t waiting_bytes) {
    return {
        Kind::input_backlog,
        fmt::format("varnel-stt stopped reading its input ({} bytes of requests were waiting); the recording "
                    "wasn't transcribed",
                    waiting_bytes)};
}

SttError SttError::held_audio(std::size_t limit_bytes) {
    return {Kind::held_audio,
            fmt::format("varnel-stt wasn't ready before more than {} bytes of audio had arrived; "
                        "the recording wasn't transcribed",
                        limit_bytes)};
}

// Names the limit and not the line's size, which is unknown: reading stops before the line feed is
// found.
SttError SttError::long_line(std::size_t limit_bytes) {
    return {Kind::long_line,
            fmt::format("varnel-stt wrote an output line longer than {} bytes", limit_bytes)};
}

} // namespace varnel_server::stt
