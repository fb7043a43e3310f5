#pragma once
// The speech helper under the real server (`varnel-desktop --server`), driven as a device drives it: a
// recording created, each chunk posted once it has been spoken, the end asked for right behind the last
// chunk's answer.

#include "bench/stt_feed.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace bench {
class Client;
class Server;
} // namespace bench

namespace bench_stt {

struct Served {
    Clock::duration after_end;   // last audio to the end's answer: what the user waits for
    Clock::duration last_chunk;  // last audio to the last chunk's answer (the chunk stored)
    Clock::duration end_request; // the end request alone, sent once the last chunk was answered
    std::string text;
};

class ServedHelper {
public:
    // Starts the server program with the speech helper and waits until it answers. `decoder_settings` go
    // over the helper's own. Throws when the server does not start.
    ServedHelper(const std::string& program, const std::string& decoder_settings);
    ~ServedHelper();
    ServedHelper(const ServedHelper&) = delete;
    ServedHelper& operator=(const ServedHelper&) = delete;

    // One recording at the pace of speech. Throws when the server refuses any of it.
    Served transcribe(std::string_view pcm);

private:
    // The server's folder, removed once the server has been stopped.
    struct Scratch {
        std::filesystem::path path;
        explicit Scratch(std::filesystem::path p);
        ~Scratch();
        Scratch(const Scratch&) = delete;
        Scratch& operator=(const Scratch&) = delete;
    };

    Scratch dir_;
    std::unique_ptr<bench::Server> server_;
    std::unique_ptr<bench::Client> client_;
    int recordings_ = 0;
};

} // namespace bench_stt
