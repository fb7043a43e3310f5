/*
 * Loads recordings paired with their reference words, and scores a transcript against such words.
 * The loader reads the transcription list, takes each named WAVE file's samples and adds one
 * headerless recording at the end. References are split by words_of, so a transcript must go
 * through it too before word_errors compares the two. A file that cannot be opened ends the
 * program.
 */
#include "bench/stt_testdata.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>

namespace bench_stt {
namespace {

[[noreturn]] void missing(const std::filesystem::path& path) {
    std::fprintf(stderr, "%s is missing (scripts/setup installs pocketsphinx-testdata)\n", path.c_str());
    std::exit(1);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        missing(path);
    }
    return {std::istreambuf_iterator<char>(in), {}};
}

// Goes from the last byte to the first, so bytes 10 01 00 00 (hex) give 0x110, or 272. The caller
// must pass at least four bytes.
std::uint32_t little_endian_32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
    }
    return value;
}

// The samples of a RIFF WAVE file's data chunk (the set's files are all 16-bit mono at 16 kHz).
std::string wave_samples(const std::filesystem::path& path) {
    const std::string file = read_file(path);
    // Chunks start after the 12 bytes of "RIFF", size and "WAVE"; each has a 4-byte name and a
    // 4-byte size before its content.
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = little_endian_32(std::string_view(file).substr(at + 4, 4));
        if (file.compare(at, 4, "data") == 0) {
            return file.substr(at + 8, size);
        }
        // Chunks are padded to an even length: one of 5 bytes moves the position by 8 + 5 + 1 =
        // 14.
        at += 8 + size + size % 2;
    }
    std::fprintf(stderr, "%s has no audio\n", path.c_str());
    std::exit(1);
}

} // namespace

std::vector<std::string> words_of(std::string_view text) {
    std::string lower(text);
    // Taken as unsigned char because tolower is undefined for negative values other than EOF.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::istringstream in(lower);
    return {std::istream_iterator<std::string>(in), {}};
}

std::vector<Utterance> load_testdata(const std::filesystem::path& dir) {
    std::vector<Utterance> set;
    // Lines of "<s> the words </s> (name)".
    std::istringstream transcription(read_file(dir / "librivox" / "transcription"));
    for (std::string line; std::getline(transcription, line);) {
        // Searched from the right, so the name is the last bracketed part of the line; a line
        // without one is skipped.
        const auto open = line.rfind('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        std::vector<std::string> words = words_of(line.substr(0, open));
        std::erase_if(words, [](const std::string& w) { return w == "<s>" || w == "</s>"; });
        const std::string name = line.substr(open + 1, close - open - 1);
        set.push_back({name, wave_samples(dir / "librivox" / (name + ".wav")), std::move(words)});
    }
    // The phrase its grammar (goforward.gram) is written for.
    set.push_back({"goforward", read_file(dir / "goforward.raw"), words_of("go forward ten meters")});
    return set;
}

// After round i, row[j] is the distance from the first i words said to the first j heard. For "go
// forward" heard as "go four" the row goes 0 1 2, then 1 0 1, then 2 1 1, and the answer is 1.
std::size_t word_errors(const std::vector<std::string>& said, const std::vector<std::string>& heard) {
    // One row of the edit-distance table at a time.
    std::vector<std::size_t> row(heard.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= said.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            const std::size_t substituted = diagonal + (said[i - 1] == heard[j - 1] ? 0 : 1);
            // Keeps the previous round's value for the next column before the line below
            // overwrites it.
            diagonal = row[j];
            row[j] = std::min({substituted, row[j] + 1, row[j - 1] + 1});
        }
    }
    return row.back();
}

} // namespace bench_stt
