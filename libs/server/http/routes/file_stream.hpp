#pragma once
// An answer body read from an open file piece by piece as the client takes it, so that a client holds at most
// one piece in memory however long the file and however slowly it reads.

#include "server/captures/recording/audio.hpp"
#include "server/http/api/message.hpp"

#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <string>

namespace varnel_server::http::routes {

// How much of the file is read at a time.
inline constexpr std::size_t file_piece_bytes = 64 * 1024;

// `prefix` (a file format's header), then the file's first `audio.size` bytes, each read on `pool`. A file
// that comes to its end before then ends the stream early; the answer's length then tells the client.
std::shared_ptr<api::BodyStream> file_stream(std::string prefix, captures::recording::OpenedAudio audio,
                                             boost::asio::thread_pool& pool);

} // namespace varnel_server::http::routes
