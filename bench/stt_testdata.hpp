#pragma once
// Recorded speech with what was said: the librivox set and goforward.raw of Debian's pocketsphinx-testdata.

#include <filesystem>
#include <string>
#include <vector>

namespace bench_stt {

inline const std::filesystem::path testdata_dir = "/usr/share/pocketsphinx/test/data";

struct Utterance {
    std::string name;
    std::string pcm; // 16-bit little-endian mono at 16 kHz
    std::vector<std::string> words;
};

// Exits the benchmark when the set is not there (scripts/setup installs it).
std::vector<Utterance> load_testdata(const std::filesystem::path& dir);

// The words of a transcript, in lower case.
std::vector<std::string> words_of(std::string_view text);

// The fewest words substituted, deleted or inserted that turn `said` into `heard`.
std::size_t word_errors(const std::vector<std::string>& said, const std::vector<std::string>& heard);

} // namespace bench_stt
