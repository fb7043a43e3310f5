/*
 * Reads HTTP/1.x answers by collecting socket bytes in one buffer and cutting lines and body
 * pieces off its front. A head decides how its body ends, and the body calls then follow that
 * framing until it is none. Bytes that arrive beyond a head or body stay buffered for the next
 * call, so a body must be read to its end before the next head on the same connection. A time-out
 * and an ended connection both give an empty result; closed_ tells them apart.
 */
#include "tests/support/response_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace varnel_test {

bool same_header_name(std::string_view a, std::string_view b) {
    // tolower is undefined for negative values, hence the casts. Names of different length are
    // unequal.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (same_header_name(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

std::size_t HttpResponse::count(std::string_view name) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        headers, [&](const auto& header) { return same_header_name(header.first, name); }));
}

bool ResponseReader::fill(Deadline deadline) {
    for (;;) {
        // Worked out anew in each round, so an interrupted poll does not lengthen the wait. Less
        // than a millisecond left rounds down to zero and counts as time out, even if bytes are
        // waiting.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            closed_ = true;
            return false;
        }
        if (ready == 0) {
            continue; // the deadline is checked above
        }
        char chunk[16384];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the other side's orderly end, a negative value an error; both mark the
        // connection closed. Bytes buffered earlier can still be taken.
        if (got <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
}

std::string ResponseReader::take(std::size_t n) {
    std::string taken = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return taken;
}

std::optional<std::string> ResponseReader::line(Deadline deadline) {
    std::size_t end;
    // On failure the part of the line that has arrived stays in the buffer, so a later call can
    // still complete it.
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
    std::string text = take(end);
    buffer_.erase(0, 2);
    return text;
}

std::optional<HttpResponse> ResponseReader::head(Deadline deadline, bool bodiless) {
    // Reset first, so that a head that fails leaves no body to read.
    framing_ = Framing::none;
    const auto status_line = line(deadline);
    if (!status_line || status_line->size() < 12 || !status_line->starts_with("HTTP/1.")) {
        return std::nullopt;
    }
    HttpResponse response;
    // In "HTTP/1.1 200 OK" the status digits are at 9 to 11, hence the minimum of 12 characters
    // above.
    response.status = std::stoi(status_line->substr(9, 3));
    for (;;) {
        const auto header = line(deadline);
        if (!header) {
            return std::nullopt;
        }
        if (header->empty()) {
            break;
        }
        const std::size_t colon = header->find(':');
        std::string value = colon == std::string::npos ? "" : header->substr(colon + 1);
        // " 5" becomes "5"; a value of blanks only finds no other character and is erased whole.
        value.erase(0, value.find_first_not_of(" \t"));
        response.headers.emplace_back(header->substr(0, colon), std::move(value));
    }
    // These answers have no body, so the framing stays none and the next head can be read at once,
    // as after a 100.
    if (bodiless || response.status < 200 || response.status == 204 || response.status == 304) {
        return response;
    }
    const auto coding = response.header("transfer-encoding");
    if (const auto length = response.header("content-length")) {
        left_ = std::stoul(*length);
        framing_ = left_ > 0 ? Framing::length : Framing::none;
    } else if (coding && same_header_name(*coding, "chunked")) {
        left_ = 0;
        in_chunk_ = false;
        framing_ = Framing::chunked;
    } else {
        // With neither a length nor chunks, only the end of the connection marks the end of the
        // body.
        framing_ = Framing::until_close;
    }
    return response;
}

// For "5\r\nhello\r\n0\r\n\r\n" the first call reads the size 5. Once "hello" has been handed out,
// the second call eats the line end after it, reads size 0, and takes the empty line as the end of
// the body.
bool ResponseReader::next_chunk(Deadline deadline) {
    if (in_chunk_ && !line(deadline)) { // the line end after the last chunk's data
        return false;
    }
    in_chunk_ = false;
    const auto size_line = line(deadline);
    if (!size_line) {
        return false;
    }
    // The size is hexadecimal: "1a" is 26. Parsing stops at the first other character, so an
    // extension after ";" is ignored.
    left_ = std::stoul(*size_line, nullptr, 16);
    if (left_ > 0) {
        in_chunk_ = true;
        return true;
    }
    for (;;) { // trailers, up to the empty line that ends the body
        const auto trailer = line(deadline);
        if (!trailer) {
            return false;
        }
        if (trailer->empty()) {
            framing_ = Framing::none;
            return true;
        }
    }
}

// Hands out what is already buffered before it reads more, so piece sizes follow arrival. A piece
// never crosses the end of a chunk.
std::optional<std::string> ResponseReader::piece(Deadline deadline) {
    if (framing_ == Framing::chunked && left_ == 0 && !next_chunk(deadline)) {
        return std::nullopt;
    }
    if (framing_ == Framing::none) {
        return std::nullopt;
    }
    if (buffer_.empty() && !fill(deadline)) {
        // The end of the connection completes only a body framed by it. Under the other framings
        // the body stays unfinished, which is how a caller sees that it was cut short.
        if (framing_ == Framing::until_close && closed_) {
            framing_ = Framing::none;
        }
        return std::nullopt;
    }
    if (framing_ == Framing::until_close) {
        return take(buffer_.size());
    }
    const std::size_t n = std::min(buffer_.size(), left_);
    left_ -= n;
    // A chunked body is not over when a chunk runs out; the next call looks for another size line.
    if (framing_ == Framing::length && left_ == 0) {
        framing_ = Framing::none;
    }
    return take(n);
}

std::optional<std::string> ResponseReader::rest(Deadline deadline) {
    std::string body;
    while (!body_done()) {
        auto more = piece(deadline);
        // An empty result with the body done is a normal end, such as the last chunk. Otherwise
        // the read failed, and the pieces gathered so far are dropped.
        if (!more && !body_done()) {
            return std::nullopt;
        }
        body += more.value_or("");
    }
    return body;
}

bool ResponseReader::wait_closed(Deadline deadline) {
    buffer_.clear();
    while (fill(deadline)) {
        buffer_.clear();
    }
    return closed_;
}

} // namespace varnel_test
