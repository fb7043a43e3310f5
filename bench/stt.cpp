// Feeds recordings through the speech helper as the server does, in the 16,000-byte chunks (half a second) a
// device sends, and prints how fast they were transcribed.
//
//   bench_stt [recording.raw]   16-bit little-endian mono at 16 kHz; without one, 30 seconds are synthesized
//                               with espeak-ng and sox
//   bench_stt --testdata [dir] [--setting "-name value ..."]...
//                               the recorded speech of pocketsphinx-testdata (default
//                               /usr/share/pocketsphinx/test/data), once for each decoder setting tried
//                               (given ones instead of the usual list)
//   bench_stt --server [varnel-desktop] [--setting "-name value ..."]
//                               the same recorded speech through the real server (this build's
//                               varnel-desktop --server unless another is given), as a device sends it,
//                               beside the helper on its own
//
// A recording goes through twice: as fast as the helper takes it (the real-time factor: transcription time
// over audio time), and at the pace of speech, each chunk once it has been spoken and the end request right
// behind the last (the time to the final transcript, what a user waits for after they stop talking). With
// --testdata, the decoder on its own gets the same audio the same way, beside the helper: its word accuracy,
// real-time factor and the time its own end of the utterance takes; and the helper's word accuracy on a few
// sentences in the synthesized voice its tests use. The setting with the shortest wait that hears neither set
// worse than the decoder's defaults or the helper's own settings is named at the end. With --server, each
// recording goes to the server as a device sends it (a chunk posted once it has been spoken, the end right
// behind the last chunk's answer), and the wait is until the end is answered with the transcript.
#include "bench/stt_decoder.hpp"
#include "bench/stt_helper.hpp"
#include "bench/stt_server.hpp"
#include "bench/stt_testdata.hpp"
#include "common/process.hpp"
#include "tests/support/built_paths.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

using namespace bench_stt;

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// `text` spoken by espeak-ng in the voice the helper's tests use, as 16 kHz samples with half a second of
// silence around it; none without espeak-ng and sox.
std::optional<std::string> synthesized(const std::string& text, int words_per_minute) {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("bench-stt-{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto wav = dir / "speech.wav";
    const auto raw = dir / "speech.raw";
    const std::string make =
        fmt::format("espeak-ng -v en-us+f2 -s {} -w '{}' '{}' && sox '{}' -D -t raw -r 16000 "
                    "-c 1 -b 16 -e signed-integer -L '{}' pad 0.5 0.5",
                    words_per_minute, wav.string(), text, wav.string(), raw.string());
    std::optional<std::string> pcm;
    if (std::system(make.c_str()) == 0) {
        pcm = read_file(raw);
    }
    std::filesystem::remove_all(dir);
    return pcm;
}

std::string synthesized_recording() {
    const std::string text =
        "Please send a message to my mother about dinner tomorrow. Then check the logs of the build server "
        "and tell me whether the nightly job failed again. After that, book a table for two at the Italian "
        "place near the station for Friday evening, and remind me to call the bank on Monday morning about "
        "the transfer. Finally, write a short summary of the meeting notes and share it with the whole team.";
    auto pcm = synthesized(text, 120);
    if (!pcm) {
        std::fprintf(stderr, "could not synthesize the recording (espeak-ng and sox are needed)\n");
        std::exit(1);
    }
    return std::move(*pcm);
}

// The sentences of the helper's own tests, and a few more, in the synthesized voice: a setting that hears
// the recorded set as well but this voice worse would break what the tests expect of it.
std::vector<Utterance> synthesized_set() {
    const std::vector<std::string> sentences = {
        "send a message to my mother about dinner tomorrow",
        "I want to send a message to my mother about dinner tomorrow",
        "then check the logs of the build server and tell me whether the nightly job failed again",
        "remind me to call the bank on monday morning about the transfer",
        "write a short summary of the meeting notes and share it with the whole team"};
    std::vector<Utterance> set;
    for (const auto& sentence : sentences) {
        if (auto pcm = synthesized(sentence, 175)) {
            set.push_back({"synthesized", std::move(*pcm), words_of(sentence)});
        }
    }
    return set;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double milliseconds(Clock::duration d) {
    return seconds(d) * 1000;
}

int one_recording(const std::string& pcm) {
    const double audio = seconds_of(pcm);
    fmt::print("recording: {:.1f} s of audio\n", audio);
    Helper helper;
    const Transcribed fast = helper.transcribe(pcm, false);
    fmt::print("as fast as it goes: {:.2f} s to transcribe, real-time factor {:.3f}\n", seconds(fast.total),
               seconds(fast.total) / audio);
    const Transcribed paced = helper.transcribe(pcm, true);
    fmt::print("at the pace of speech: final transcript {:.0f} ms after the last audio (the helper counts {} "
               "ms from the end request)\n",
               milliseconds(paced.after_end), paced.helper_ms);
    fmt::print("transcript: {}\n", paced.text);
    return 0;
}

// Waits, one an utterance, in milliseconds.
struct Waits {
    std::vector<double> ms;

    void add(Clock::duration wait) { ms.push_back(milliseconds(wait)); }
    double mean() const {
        return std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    }
    // Each in order and their mean.
    std::string text() const {
        std::string each;
        for (const double one : ms) {
            each += fmt::format(" {:.0f}", one);
        }
        return fmt::format("{} (mean {:.0f})", each, mean());
    }
};

// What one side (the decoder alone, or the helper) did with the whole set under one setting.
struct Figures {
    std::size_t words = 0;
    std::size_t errors = 0;
    double busy = 0;  // seconds transcribing, fed as fast as it goes
    double audio = 0; // seconds of audio
    Waits waits;

    void add(const Utterance& utterance, Clock::duration fast, Clock::duration after_end,
             std::string_view heard) {
        words += utterance.words.size();
        errors += word_errors(utterance.words, words_of(heard));
        busy += seconds(fast);
        audio += seconds_of(utterance.pcm);
        waits.add(after_end);
    }
    double accuracy() const {
        return 100.0 * (1.0 - static_cast<double>(errors) / static_cast<double>(words));
    }
    std::string line(std::string_view side, std::string_view wait) const {
        return fmt::format("  {:<12} word accuracy {:.1f} %, real-time factor {:.3f}, {} (ms):{}", side,
                           accuracy(), busy / audio, wait, waits.text());
    }
};

struct Tried {
    std::string setting;
    std::string options; // the helper's settings with `setting` over them
    Figures raw;
    Figures helper;
    Figures voice;           // the helper on the synthesized set, as fast as it goes
    std::string differences; // the utterances the two heard differently
};

Tried try_setting(const std::vector<Utterance>& set, const std::vector<Utterance>& voice,
                  const std::string& setting) {
    const auto options = varnel_stt::decoder_options_over(varnel_stt::default_decoder_options, setting);
    if (!options) {
        std::fprintf(stderr, "%s: %s\n", setting.c_str(), options.error().c_str());
        std::exit(1);
    }
    Tried tried{setting, varnel_stt::options_text(*options), {}, {}, {}, {}};
    RawDecoder raw(*options);
    Helper helper(setting);
    // The first utterance of a fresh decoder pays for its first touch of the model.
    raw.decode(set.front().pcm, false);
    helper.transcribe(set.front().pcm, false);
    for (const auto& utterance : set) {
        const Decoded raw_fast = raw.decode(utterance.pcm, false);
        const Decoded raw_paced = raw.decode(utterance.pcm, true);
        tried.raw.add(utterance, raw_fast.total, raw_paced.after_end, raw_paced.text);
        const Transcribed fast = helper.transcribe(utterance.pcm, false);
        const Transcribed paced = helper.transcribe(utterance.pcm, true);
        tried.helper.add(utterance, fast.total, paced.after_end, paced.text);
        if (paced.text != raw_paced.text) {
            tried.differences +=
                fmt::format("  {} heard differently:\n    decoder:    {}\n    varnel-stt: {}\n",
                            utterance.name, raw_paced.text, paced.text);
        }
    }
    for (const auto& utterance : voice) {
        const Transcribed fast = helper.transcribe(utterance.pcm, false);
        tried.voice.add(utterance, fast.total, fast.after_end, fast.text);
    }
    return tried;
}

// Each goes over the helper's own settings. The decoder's own defaults first: no other setting may hear
// worse. Then its second passes on and off; the helper's own (both off, the voice detector keeping less
// silence, fewer HMMs active) and each of its choices undone; and searches that cost less per frame: fewer
// HMMs kept active, fewer Gaussians scored, every other frame scored; the voice detector keeping less or
// more.
const std::vector<std::string> usual_settings = {
    "-fwdflat yes -bestpath yes -vad_postspeech 50 -maxhmmpf 30000",
    "-fwdflat yes -bestpath no -vad_postspeech 50 -maxhmmpf 30000",
    "-fwdflat no -bestpath yes -vad_postspeech 50 -maxhmmpf 30000",
    "-vad_postspeech 50 -maxhmmpf 30000",
    "-maxhmmpf 30000",
    "-vad_postspeech 50",
    "",
    "-maxhmmpf 3000",
    "-topn 2",
    "-ds 2",
    "-vad_postspeech 5",
    "-vad_postspeech 20"};

int testdata(const std::filesystem::path& dir, const std::vector<std::string>& settings) {
    const std::vector<Utterance> set = load_testdata(dir);
    const std::vector<Utterance> voice = synthesized_set();
    std::string durations;
    for (const auto& utterance : set) {
        durations += fmt::format(" {:.1f}", seconds_of(utterance.pcm));
    }
    fmt::print("{} utterances of{} s; waits are from the last audio, in that order; and {} sentences "
               "synthesized by espeak-ng (accuracy only)\n",
               set.size(), durations, voice.size());
    std::vector<Tried> tried;
    for (const auto& setting : settings) {
        tried.push_back(try_setting(set, voice, setting));
        const Tried& t = tried.back();
        fmt::print("{}\n{}\n{}\n", t.options, t.raw.line("decoder", "end of utterance"),
                   t.helper.line("varnel-stt", "final transcript"));
        if (!voice.empty()) {
            fmt::print("  {:<12} word accuracy {:.1f} %\n", "synthesized", t.voice.accuracy());
        }
        fmt::print("{}", t.differences);
        std::fflush(stdout);
    }
    // No loss of accuracy on the recorded speech, against the decoder's defaults and against the settings
    // the helper has now; none in the synthesized voice against the helper's settings, which its tests
    // were written for (the defaults' when those were not tried). The defaults' second passes hear that
    // voice better, but they are what the helper gave up for its wait.
    const auto helpers_own = varnel_stt::options_text(varnel_stt::default_decoder_options);
    double floor = tried.front().helper.accuracy();
    double voice_floor = voice.empty() ? 0 : tried.front().voice.accuracy();
    for (const auto& t : tried) {
        if (t.options == helpers_own) {
            floor = std::max(floor, t.helper.accuracy());
            voice_floor = voice.empty() ? 0 : t.voice.accuracy();
        }
    }
    const Tried* best = nullptr;
    for (const auto& t : tried) {
        const bool as_accurate =
            t.helper.accuracy() >= floor && (voice.empty() || t.voice.accuracy() >= voice_floor);
        if (as_accurate && (!best || t.helper.waits.mean() < best->helper.waits.mean())) {
            best = &t;
        }
    }
    fmt::print("best wait at no loss of accuracy ({:.1f} % recorded, {:.1f} % synthesized): {} (the helper's "
               "own: {})\n",
               floor, voice_floor, best ? best->options : "none", helpers_own);
    return 0;
}

// What a user waits for: from the end of the recording to its final transcript through the server, beside the
// helper on its own with the same audio, one utterance after the other.
int through_server(const std::string& program, const std::string& setting) {
    const std::vector<Utterance> set = load_testdata(testdata_dir);
    Helper helper(setting);
    ServedHelper served(program, setting);
    const auto& shortest =
        *std::ranges::min_element(set, {}, [](const Utterance& utterance) { return utterance.pcm.size(); });
    helper.transcribe(shortest.pcm, false);
    served.transcribe(shortest.pcm);
    Figures alone;
    Figures server;
    Waits stored;
    Waits ended;
    for (const auto& utterance : set) {
        const Transcribed paced = helper.transcribe(utterance.pcm, true);
        alone.add(utterance, paced.total, paced.after_end, paced.text);
        const Served answer = served.transcribe(utterance.pcm);
        server.add(utterance, {}, answer.after_end, answer.text);
        stored.add(answer.last_chunk);
        ended.add(answer.end_request);
    }
    const auto options = varnel_stt::decoder_options_over(varnel_stt::default_decoder_options, setting);
    fmt::print("through the server with {}; waits are from the last audio, in the order of the set\n",
               options ? varnel_stt::options_text(*options) : setting);
    fmt::print("  {:<12} word accuracy {:.1f} %, final transcript (ms):{}\n", "varnel-stt", alone.accuracy(),
               alone.waits.text());
    fmt::print("  {:<12} word accuracy {:.1f} %, end answered (ms):{}\n", "server", server.accuracy(),
               server.waits.text());
    fmt::print("  {:<12} of which the last chunk's answer (ms):{}\n", "", stored.text());
    fmt::print("  {:<12} and the end request's (ms):{}\n", "", ended.text());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    varnel::process::ignore_sigpipe();
    if (argc > 1 && std::string_view(argv[1]) == "--testdata") {
        std::filesystem::path dir = testdata_dir;
        std::vector<std::string> settings;
        for (int i = 2; i < argc; ++i) {
            if (std::string_view(argv[i]) == "--setting" && i + 1 < argc) {
                settings.emplace_back(argv[++i]);
            } else {
                dir = argv[i];
            }
        }
        return testdata(dir, settings.empty() ? usual_settings : settings);
    }
    if (argc > 1 && std::string_view(argv[1]) == "--server") {
        std::string program = varnel_test::built::desktop_bin;
        std::string setting;
        for (int i = 2; i < argc; ++i) {
            if (std::string_view(argv[i]) == "--setting" && i + 1 < argc) {
                setting = argv[++i];
            } else {
                program = argv[i];
            }
        }
        try {
            return through_server(program, setting);
        } catch (const std::exception& e) { // the server is stopped on the way out
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    return one_recording(argc > 1 ? read_file(argv[1]) : synthesized_recording());
}
