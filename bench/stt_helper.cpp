/*
 * Drives the speech helper as a child process, exchanging one JSON object a line over its standard
 * input and output. The constructor returns only after the child reports ready, so startup stays
 * out of the timings. Each transcribe() then sends start, the audio and end, and reads events up
 * to the answer.
 */
#include "bench/stt_helper.hpp"

#include "common/boost_process.hpp"
#include "common/encoding.hpp"
#include "common/process.hpp"
#include "tests/support/built_paths.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;
namespace bp = boost::process::v2;

namespace bench_stt {

struct Helper::Process {
    bp::process child;
};

Helper::Helper(const std::string& decoder_settings) {
    // The child takes our environment; the benchmark has no other threads.
    ::setenv("VARNEL_STT_DECODER", decoder_settings.c_str(), 1);
    process_ = std::make_unique<Process>(
        Process{bp::process(io_, varnel_test::built::stt_bin, {}, bp::process_stdio{in_, out_, {}},
                            varnel::process::ChildSetup{})});
    nlohmann::json event;
    while ((event = next_event())["t"] != "ready") {
        if (event["t"] == "error") {
            std::fprintf(stderr, "the helper could not start: %s\n", event.dump().c_str());
            std::exit(1);
        }
    }
}

// Closing the pipe gives the child end of file on its input; wait() then blocks until it exits.
Helper::~Helper() {
    in_.close();
    process_->child.wait();
}

nlohmann::json Helper::next_event() {
    const std::size_t n = asio::read_until(out_, buffer_, '\n');
    // read_until may buffer more than one line: only the first n bytes, newline included, are
    // taken, and the rest stays in buffer_ for the next call.
    std::string line(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + n);
    buffer_.consume(n);
    return nlohmann::json::parse(line);
}

void Helper::write(const nlohmann::json& request) {
    asio::write(in_, asio::buffer(request.dump() + "\n"));
}

Transcribed Helper::transcribe(std::string_view pcm, bool paced) {
    write({{"t", "start"}, {"id", "bench"}});
    const auto started = Clock::now();
    // Raw samples are not valid UTF-8 for a JSON string, hence base64: 16,000 bytes become about
    // 21,300 characters.
    const auto last = feed_chunks(pcm, paced, [&](std::string_view chunk) {
        write({{"t", "audio"},
               {"id", "bench"},
               {"pcm", varnel::encoding::base64(
                           std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()))}});
    });
    write({{"t", "end"}, {"id", "bench"}});
    nlohmann::json event;
    // Partials sent during feeding are first read here and dropped; the first other event is the
    // answer.
    while ((event = next_event())["t"] == "partial") {
    }
    const auto finished = Clock::now();
    if (event["t"] != "final") {
        std::fprintf(stderr, "the helper answered %s\n", event.dump().c_str());
        std::exit(1);
    }
    return {finished - started, finished - last, event.value("ms", 0LL), event.value("text", "")};
}

} // namespace bench_stt
