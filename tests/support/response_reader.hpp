#pragma once
// The one reader of HTTP/1.1 answers for the test clients: off a connected socket it reads heads (interim
// ones included) and the body each head frames, by its length, by chunks or by the end of the connection,
// whole or piece by piece as it arrives. Every read waits at most until a deadline.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_test {

// How long the test clients wait for an answer unless told otherwise: a limit for a failing test, far beyond
// what a loaded machine needs.
inline constexpr std::chrono::milliseconds answer_patience = std::chrono::seconds(30);

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of the header (names compared without regard to case).
    std::optional<std::string> header(std::string_view name) const;
    std::size_t count(std::string_view name) const;
};

bool same_header_name(std::string_view a, std::string_view b);

class ResponseReader {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Reads from `fd`, which stays the caller's.
    explicit ResponseReader(int fd) : fd_(fd) {}

    // The next head, an interim (1xx) one included; none when the connection ended or the time ran out.
    // After a final head its body is what `piece` and `rest` read; `bodiless` says there is none whatever
    // the headers say (the answer to HEAD).
    std::optional<HttpResponse> head(Deadline deadline, bool bodiless = false);
    // The next decoded bytes of the body; none when the body is over (`body_done()`), the connection ended
    // first or the time ran out.
    std::optional<std::string> piece(Deadline deadline);
    // The rest of the body; none when the connection ended or the time ran out before it was whole.
    std::optional<std::string> rest(Deadline deadline);
    bool body_done() const { return framing_ == Framing::none; }
    // Whether the other side closed the connection (or it failed).
    bool closed() const { return closed_; }
    // Drops whatever comes until the other side closes; false when it is still open at the deadline.
    bool wait_closed(Deadline deadline);

private:
    enum class Framing { none, length, chunked, until_close };

    // Appends what arrives, at least one byte; false on end, error or time-out.
    bool fill(Deadline deadline);
    std::optional<std::string> line(Deadline deadline);
    // Reads up to the next chunk's data; false when the connection or the time ran out first.
    bool next_chunk(Deadline deadline);
    std::string take(std::size_t n);

    int fd_;
    std::string buffer_; // read and not yet handed out
    Framing framing_ = Framing::none;
    std::size_t left_ = 0;  // of the body (by length) or of the current chunk
    bool in_chunk_ = false; // between a chunk's size line and the end of its data
    bool closed_ = false;
};

} // namespace varnel_test
