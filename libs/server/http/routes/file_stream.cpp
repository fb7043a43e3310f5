/*
 * Streams a prefix and then an open file as an answer body. Each call to next gives one piece:
 * first the prefix unless it is empty, then file pieces until the recorded size is reached. The
 * blocking reads run on the given pool, and the offset moves only after a read returns, so calls
 * to next must follow one another and never overlap.
 */
#include "server/http/routes/file_stream.hpp"

#include "server/blocking.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace varnel_server::http::routes {
namespace {

namespace asio = boost::asio;

// One piece at the offset: none at the file's end or on a read error.
std::optional<std::string> read_piece(int fd, std::uint64_t offset, std::size_t wanted) {
    std::string piece(wanted, '\0');
    for (;;) {
        // pread takes its offset as an argument and leaves the descriptor's own position alone, so
        // no seek is needed. A signal that interrupts it just repeats the same read.
        const ssize_t got = ::pread(fd, piece.data(), wanted, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        // A read may return fewer bytes than wanted; the buffer shrinks to what came, so no zero
        // padding reaches the client.
        piece.resize(static_cast<std::size_t>(got));
        return piece;
    }
}

class FileStream final : public api::BodyStream {
public:
    FileStream(std::string prefix, captures::recording::OpenedAudio audio, asio::thread_pool& pool)
        : prefix_(std::move(prefix)), audio_(std::move(audio)), pool_(pool) {}

    // Once next has handed the prefix over, its size can no longer be relied on, so the length is
    // to be asked before the first piece.
    std::optional<std::uint64_t> length() const override { return prefix_.size() + audio_.size; }

    asio::awaitable<std::optional<api::BodyPiece>> next() override {
        if (!prefix_sent_) {
            prefix_sent_ = true;
            if (!prefix_.empty()) {
                co_return std::move(prefix_);
            }
        }
        if (offset_ >= audio_.size) {
            co_return std::nullopt;
        }
        // With 150000 bytes and pieces of 65536, the reads ask for 65536, 65536 and 18928 bytes.
        // The cap also keeps out bytes appended to the file after its size was taken.
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(file_piece_bytes, audio_.size - offset_));
        // Only the descriptor's number goes to the pool; audio_ still owns the file, so the stream
        // must live until the read is done.
        const int fd = audio_.file.get();
        const std::uint64_t offset = offset_;
        auto read = [fd, offset, wanted] { return read_piece(fd, offset, wanted); };
        auto piece = co_await blocking::run(pool_, std::move(read));
        if (!piece || !*piece) {
            offset_ = audio_.size; // the file came short: the stream ends here
            co_return std::nullopt;
        }
        offset_ += (*piece)->size();
        co_return std::move(**piece);
    }

private:
    std::string prefix_;
    bool prefix_sent_ = false;
    captures::recording::OpenedAudio audio_;
    std::uint64_t offset_ = 0;
    // Held by reference: the pool must outlive every stream made with it.
    asio::thread_pool& pool_;
};

} // namespace

std::shared_ptr<api::BodyStream> file_stream(std::string prefix, captures::recording::OpenedAudio audio,
                                             asio::thread_pool& pool) {
    return std::make_shared<FileStream>(std::move(prefix), std::move(audio), pool);
}

} // namespace varnel_server::http::routes
