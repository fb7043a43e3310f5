// Feeds a recording through the speech helper as the server does, in the 16,000-byte chunks (half a second) a
// device sends, and prints how fast it was transcribed.
//
//   bench_stt [recording.raw]    16-bit little-endian mono at 16 kHz; without one, 30 seconds are synthesized
//                                with espeak-ng and sox
//
// Two runs: one feeds the audio as fast as the helper takes it (the real-time factor: transcription time over
// audio time), one feeds it at the pace of speech (the time from the end request to the final transcript,
// what a user waits for after they stop talking).
#include "common/boost_process.hpp"
#include "common/encoding.hpp"
#include "common/process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t chunk_bytes = 16000;
constexpr double bytes_per_second = 32000;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string synthesized_recording() {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("bench-stt-{}", ::getpid());
    std::filesystem::create_directories(dir);
    const std::string text =
        "Please send a message to my mother about dinner tomorrow. Then check the logs of the build server "
        "and "
        "tell me whether the nightly job failed again. After that, book a table for two at the Italian place "
        "near the station for Friday evening, and remind me to call the bank on Monday morning about the "
        "transfer. Finally, write a short summary of the meeting notes and share it with the whole team.";
    const auto wav = dir / "speech.wav";
    const auto raw = dir / "speech.raw";
    const std::string make =
        fmt::format("espeak-ng -v en-us+f2 -s 120 -w '{}' '{}' && sox '{}' -D -t raw -r 16000 "
                    "-c 1 -b 16 -e signed-integer -L '{}' pad 0.5 0.5",
                    wav.string(), text, wav.string(), raw.string());
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "could not synthesize the recording (espeak-ng and sox are needed)\n");
        std::exit(1);
    }
    std::string pcm = read_file(raw);
    std::filesystem::remove_all(dir);
    return pcm;
}

struct Result {
    Clock::duration total;        // first audio line to final transcript
    Clock::duration end_to_final; // end request to final transcript
    long long helper_ms = 0;      // the helper's own count
    std::string text;
};

Result transcribe(const std::string& pcm, bool paced) {
    asio::io_context io;
    asio::writable_pipe in(io);
    asio::readable_pipe out(io);
    bp::process helper(io, VARNEL_STT_BIN, {}, bp::process_stdio{in, out, {}}, varnel::process::ChildSetup{});
    asio::streambuf buffer;
    const auto next_event = [&] {
        const std::size_t n = asio::read_until(out, buffer, '\n');
        std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
        buffer.consume(n);
        return nlohmann::json::parse(line);
    };
    while (next_event()["t"] != "ready") {
    }
    const auto write = [&](const nlohmann::json& request) {
        asio::write(in, asio::buffer(request.dump() + "\n"));
    };

    write({{"t", "start"}, {"id", "bench"}});
    const auto started = Clock::now();
    for (std::size_t at = 0; at < pcm.size(); at += chunk_bytes) {
        const std::string_view chunk = std::string_view(pcm).substr(at, chunk_bytes);
        write({{"t", "audio"},
               {"id", "bench"},
               {"pcm", varnel::encoding::base64(
                           std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()))}});
        if (paced) {
            std::this_thread::sleep_until(
                started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                              static_cast<double>(at + chunk.size()) / bytes_per_second)));
        }
    }
    const auto ended = Clock::now();
    write({{"t", "end"}, {"id", "bench"}});
    nlohmann::json event;
    while ((event = next_event())["t"] == "partial") {
    }
    const auto finished = Clock::now();
    in.close();
    helper.wait();
    if (event["t"] != "final") {
        std::fprintf(stderr, "the helper answered %s\n", event.dump().c_str());
        std::exit(1);
    }
    return {finished - started, finished - ended, event.value("ms", 0LL), event.value("text", "")};
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    varnel::process::ignore_sigpipe();
    const std::string pcm = argc > 1 ? read_file(argv[1]) : synthesized_recording();
    const double audio = static_cast<double>(pcm.size()) / bytes_per_second;
    fmt::print("recording: {:.1f} s of audio\n", audio);

    const Result fast = transcribe(pcm, false);
    fmt::print("as fast as it goes: {:.2f} s to transcribe, real-time factor {:.3f}\n", seconds(fast.total),
               seconds(fast.total) / audio);
    const Result paced = transcribe(pcm, true);
    fmt::print(
        "at the pace of speech: final transcript {:.0f} ms after the end request (the helper counts {} ms)\n",
        seconds(paced.end_to_final) * 1000, paced.helper_ms);
    fmt::print("transcript: {}\n", paced.text);
    return 0;
}
