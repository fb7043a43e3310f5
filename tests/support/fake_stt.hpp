#pragma once
// The scripted speech helper, for every test that starts the speech service or the whole server.
//
// The fake (tests/support/fake_stt.py) speaks the helper's JSON-lines protocol, hears a session's audio bytes
// as UTF-8 text (push "hello world" and its final text is "hello world"), and fails on demand. Its settings
// are environment variables, documented at the top of that file: VARNEL_FAKE_STT_LOAD ("ready", "fail",
// "never", "exit:N", "kill", one word per start), VARNEL_FAKE_STT_ON ("end:hang", "audio:kill", ...),
// VARNEL_FAKE_STT_GARBAGE, VARNEL_FAKE_STT_FINAL_MS, VARNEL_FAKE_STT_DIR (start count and input log), ...
//
// A server test:
//     ServerProcess server(program, varnel_test::with_fake_stt({{"VARNEL_PORT", "0"}, ...}));
// A test of the service in this process, with its own settings:
//     const auto helper = varnel_test::fake_stt_launcher(dir.path(), {{"VARNEL_FAKE_STT_LOAD", "fail"}});

#include "tests/support/server_process.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace varnel_test {

// The fake helper program itself; it reads its settings from its environment.
std::filesystem::path fake_stt_program();

// The environment with VARNEL_STT_BIN naming the fake, unless the test set it already.
ServerProcess::Env with_fake_stt(ServerProcess::Env env = {});

// Writes an executable launcher into `dir` that runs the fake with `settings` added to its environment, and
// answers its path. For a service started inside the test process, whose children inherit its environment.
std::filesystem::path fake_stt_launcher(const std::filesystem::path& dir,
                                        const std::map<std::string, std::string>& settings,
                                        const std::string& name = "varnel-stt");

// How often the helper started, when VARNEL_FAKE_STT_DIR named `state_dir`.
int fake_stt_starts(const std::filesystem::path& state_dir);
// The request lines it read there, each prefixed by its start number and a space.
std::string fake_stt_input(const std::filesystem::path& state_dir);
// The process id of the helper started last there (0 before the first start).
int fake_stt_pid(const std::filesystem::path& state_dir);

// Audio the scripted helper hears as its own bytes: the words, repeated until the sound detector hears them,
// and the transcript it gives.
inline constexpr std::size_t spoken_bytes = 1600;
inline std::string spoken(std::string_view words, std::size_t bytes = spoken_bytes) {
    std::string out;
    while (out.size() < bytes) {
        out.append(words).append(" ");
    }
    out.resize(bytes);
    return out;
}

} // namespace varnel_test
