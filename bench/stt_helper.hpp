#pragma once
// The speech helper program, driven as the server drives it: one session per recording.

#include "bench/stt_feed.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace bench_stt {

struct Transcribed {
    Clock::duration total;     // first audio to final transcript
    Clock::duration after_end; // last audio (the end request right behind it) to final transcript
    long long helper_ms = 0;   // the helper's own count from the end request
    std::string text;
};

class Helper {
public:
    // Starts the program and waits until its model is ready. `decoder_settings` go over its own.
    explicit Helper(const std::string& decoder_settings = "");
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Exits the benchmark when the helper answers anything but a final transcript.
    Transcribed transcribe(std::string_view pcm, bool paced);

private:
    nlohmann::json next_event();
    void write(const nlohmann::json& request);

    boost::asio::io_context io_;
    boost::asio::writable_pipe in_{io_};
    boost::asio::readable_pipe out_{io_};
    struct Process;
    std::unique_ptr<Process> process_;
    boost::asio::streambuf buffer_;
};

} // namespace bench_stt
