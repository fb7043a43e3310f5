/*
 * Times recordings sent over HTTP to a server process that this code starts on a scratch folder.
 * The constructor brings up the server, then a client on its port with the same token; transcribe
 * creates a recording, posts its chunks and asks for the end, one request after another. An answer
 * with an unexpected status throws.
 */
#include "bench/stt_server.hpp"

#include "bench/loopback.hpp"
#include "tests/support/built_paths.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace bench_stt {
namespace {

[[noreturn]] void refused(const std::string& what, std::optional<int> status, const std::string& body) {
    throw std::runtime_error(fmt::format("the server refused {}: {} {}", what,
                                         status ? std::to_string(*status) : "no answer", body));
}

} // namespace

ServedHelper::Scratch::Scratch(std::filesystem::path p) : path(std::move(p)) {
    std::filesystem::create_directories(path);
}

// The error code overload keeps a failed removal from throwing out of a destructor.
ServedHelper::Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

ServedHelper::ServedHelper(const std::string& program, const std::string& decoder_settings)
    : dir_(std::filesystem::temp_directory_path() / fmt::format("bench-stt-server-{}", ::getpid())) {
    const std::string token = bench::random_token();
    // No destination, title or clean-up helper: the end's answer waits for nothing but the transcript.
    server_ = std::make_unique<bench::Server>(
        dir_.path, token,
        std::vector<std::string>{std::string("VARNEL_STT_BIN=") + varnel_test::built::stt_bin,
                                 "VARNEL_STT_DECODER=" + decoder_settings, "VARNEL_DESTINATION=none"},
        program);
    client_ = std::make_unique<bench::Client>(server_->port(), token);
}

// Defined here, where Server and Client are complete types. Members go in reverse order: client,
// server, then the folder the server was using.
ServedHelper::~ServedHelper() = default;

Served ServedHelper::transcribe(std::string_view pcm) {
    // Counted up before use, so the first id ends in 000000000001 and a refused recording's id is
    // not used again.
    const std::string id = fmt::format("00000001-0000-4000-8000-{:012d}", ++recordings_);
    const nlohmann::json created{{"id", id}, {"device", "bench"}, {"startedAt", "2026-03-01T10:00:00.000Z"}};
    if (const auto status = client_->request("POST", "/captures", created.dump()); status != 201) {
        refused("a recording", status, client_->body());
    }
    int seq = 0;
    const auto last = feed_chunks(pcm, true, [&](std::string_view chunk) {
        const auto status = client_->request("POST", fmt::format("/captures/{}/chunks?seq={}", id, seq++),
                                             std::string(chunk), "application/octet-stream");
        if (status != 200) {
            refused("a chunk", status, client_->body());
        }
    });
    // By now seq equals the number of chunks posted, since it went up once per request from 0.
    const nlohmann::json end{{"chunkCount", seq}, {"audioBytes", pcm.size()}};
    const auto asked = Clock::now();
    const auto status = client_->request("POST", fmt::format("/captures/{}/end", id), end.dump());
    const auto answered = Clock::now();
    if (status != 200) {
        refused("the end", status, client_->body());
    }
    const auto answer = nlohmann::json::parse(client_->body(), nullptr, false);
    // The first time is the sum of the next two: 5 ms for the last chunk and 40 ms for the end
    // give 45 ms. An answer that is not a JSON object gives an empty text.
    return {answered - last, asked - last, answered - asked,
            answer.is_object() ? answer.value("transcript", "") : ""};
}

} // namespace bench_stt
