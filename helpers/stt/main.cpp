// varnel-stt: the server's speech recognizer. Request lines come in on standard input, event lines go out on
// standard output, diagnostics go to standard error.
#include "common/process.hpp"
#include "helpers/common/diagnostics.hpp"
#include "helpers/stt/audio.hpp"
#include "helpers/stt/events.hpp"
#include "helpers/stt/pocketsphinx.hpp"
#include "helpers/stt/transcriber.hpp"

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

constexpr std::string_view program = "varnel-stt";

std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string_view>(value) : std::nullopt;
}

} // namespace

int main() {
    using namespace varnel_stt;
    // A server that stopped reading makes our writes fail; the helper still ends only when its input does.
    varnel::process::ignore_sigpipe();
    const int chunk_ms = chunk_ms_for(env("VARNEL_CHUNK_MS"));
    const std::filesystem::path model_dir = env("VARNEL_STT_MODEL").value_or(VARNEL_STT_DEFAULT_MODEL);
    // Other decoder settings are for measuring them (bench_stt); a bad one is a model that cannot be loaded.
    const auto options =
        decoder_options_over(default_decoder_options, env("VARNEL_STT_DECODER").value_or(""));

    varnel_helpers::log(program,
                        fmt::format("loading the PocketSphinx US English model from {} ({} ms chunks)",
                                    model_dir.string(), chunk_ms));
    if (options) {
        varnel_helpers::log(program, fmt::format("decoder settings: {}", options_text(*options)));
    }
    const auto load_start = std::chrono::steady_clock::now();
    // The model ships with the system: there is no download to report, only its preparation.
    write_event(progress_event("preparing"));
    auto recognizer = options ? PocketSphinx::load(model_dir, chunk_ms, *options)
                              : std::unexpected("VARNEL_STT_DECODER: " + options.error());
    if (!recognizer) {
        write_event(error_event(std::nullopt, "model load failed: " + recognizer.error()));
        return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - load_start;
    varnel_helpers::log(program, fmt::format("model ready in {:.1f}s", took.count()));
    write_event(ready_event(PocketSphinx::display_name));

    Transcriber transcriber(**recognizer, write_event);
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        transcriber.handle(line);
    }
    return 0;
}
