/*
 * Puts the scripted speech helper where the service looks for its own, by an environment variable
 * or a generated launcher, and reads back what the helper wrote to its state directory.
 */
#include "tests/support/fake_stt.hpp"

#include "tests/support/built_paths.hpp"

#include <fstream>
#include <sys/stat.h>

namespace varnel_test {

namespace {

// Within single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

} // namespace

std::filesystem::path fake_stt_program() {
    return varnel_test::built::fake_stt;
}

ServerProcess::Env with_fake_stt(ServerProcess::Env env) {
    env.try_emplace("VARNEL_STT_BIN", fake_stt_program().string());
    return env;
}

std::filesystem::path fake_stt_launcher(const std::filesystem::path& dir,
                                        const std::map<std::string, std::string>& settings,
                                        const std::string& name) {
    const auto path = dir / name;
    {
        // The inner scope closes the file before its path is returned: until then text may be
        // unwritten, and Linux refuses to execute a file open for writing.
        std::ofstream out(path);
        out << "#!/bin/sh\n";
        for (const auto& [key, value] : settings) {
            // Only the value is quoted, so a key must be a valid shell variable name.
            out << "export " << key << "=" << shell_quoted(value) << "\n";
        }
        // `exec` replaces the shell, so the process id the service knows, and signals sent to it,
        // belong to the helper itself.
        out << "exec /usr/bin/python3 " << shell_quoted(fake_stt_program().string()) << "\n";
    }
    ::chmod(path.c_str(), 0755);
    return path;
}

int fake_stt_starts(const std::filesystem::path& state_dir) {
    const std::string text = read_file(state_dir / "starts");
    // Empty text means no start yet; `std::stoi` would throw on it.
    return text.empty() ? 0 : std::stoi(text);
}

int fake_stt_pid(const std::filesystem::path& state_dir) {
    const std::string text = read_file(state_dir / "pid");
    return text.empty() ? 0 : std::stoi(text);
}

std::string fake_stt_input(const std::filesystem::path& state_dir) {
    return read_file(state_dir / "input.log");
}

} // namespace varnel_test
