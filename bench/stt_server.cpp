#include "bench/stt_server.hpp"

#include "bench/loopback.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace bench_stt {
namespace {

[[noreturn]] void refused(const std::string& what, std::optional<int> status, const std::string& body) {
    std::fprintf(stderr, "the server refused %s: %s %s\n", what.c_str(),
                 status ? std::to_string(*status).c_str() : "no answer", body.c_str());
    std::exit(1);
}

} // namespace

ServedHelper::ServedHelper(const std::string& program, const std::string& decoder_settings)
    : dir_(std::filesystem::temp_directory_path() / fmt::format("bench-stt-server-{}", ::getpid())) {
    std::filesystem::create_directories(dir_);
    const std::string token = bench::random_token();
    // No destination, title or clean-up helper: the end's answer waits for nothing but the transcript.
    server_ = std::make_unique<bench::Server>(
        dir_, token,
        std::vector<std::string>{"VARNEL_STT_BIN=" VARNEL_STT_BIN, "VARNEL_STT_DECODER=" + decoder_settings,
                                 "VARNEL_DESTINATION=none"},
        program);
    try {
        client_ = std::make_unique<bench::Client>(server_->port(), token);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::exit(1);
    }
}

ServedHelper::~ServedHelper() {
    client_.reset();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

Served ServedHelper::transcribe(std::string_view pcm) {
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
    const nlohmann::json end{{"chunkCount", seq}, {"audioBytes", pcm.size()}};
    const auto asked = Clock::now();
    const auto status = client_->request("POST", fmt::format("/captures/{}/end", id), end.dump());
    const auto answered = Clock::now();
    if (status != 200) {
        refused("the end", status, client_->body());
    }
    const auto answer = nlohmann::json::parse(client_->body(), nullptr, false);
    return {answered - last, asked - last, answered - asked,
            answer.is_object() ? answer.value("transcript", "") : ""};
}

} // namespace bench_stt
