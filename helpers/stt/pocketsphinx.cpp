/*
 * Runs one PocketSphinx decoder through a series of utterances. After load, reset opens an
 * utterance, process takes its audio, partial may be read along the way and finish closes it;
 * process and finish give an error outside that span. Two flags are kept apart: open_ follows the
 * caller's utterance, while decoding_ follows the decoder's own, which begins only at the first
 * block with a nonzero sample. Until then, and during later silence, blocks of zeros are merely
 * counted.
 */
#include "helpers/stt/pocketsphinx.hpp"

#include "common/text.hpp"
#include "helpers/common/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <fmt/format.h>
#include <pocketsphinx.h>
#include <ranges>
#include <sphinxbase/err.h>

namespace varnel_stt {
namespace {

constexpr std::string_view program = "varnel-stt";

// The decoder reports through one process-wide callback. Its warnings and errors go to standard error
// (standard output is the protocol's); its chatter is dropped; the last error is kept to explain a failed
// load.
std::string last_decoder_error;

// "ERROR: \"file.c\", line 79: text" says where in the decoder; only the text says what.
std::string_view without_location(std::string_view message) {
    // The second search starts at the line number, so the colon after "ERROR" is not mistaken for
    // the one before the text.
    if (const auto at = message.find("\", line "); at != std::string_view::npos) {
        if (const auto colon = message.find(": ", at); colon != std::string_view::npos) {
            return message.substr(colon + 2);
        }
    }
    return message;
}

// The levels rise with severity, so the comparisons take in everything above them. Messages are
// cut at 2047 characters, and trimmed because log adds its own line feed.
void on_decoder_message(void*, err_lvl_t level, const char* format, ...) {
    if (level < ERR_WARN) {
        return;
    }
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    const std::string text(varnel::text::trim(without_location(buffer)));
    if (text.empty()) {
        return;
    }
    if (level >= ERR_ERROR) {
        last_decoder_error = text;
    }
    varnel_helpers::log(program, text);
}

// Drops load's reference to the configuration; the decoder retains its own.
struct ConfigFree {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};

} // namespace

void PocketSphinx::Free::operator()(ps_decoder_s* decoder) const {
    ps_free(decoder);
}

PocketSphinx::PocketSphinx(std::unique_ptr<ps_decoder_s, Free> decoder, std::size_t chunk_samples)
    : decoder_(std::move(decoder)), chunk_samples_(chunk_samples) {}

// Works on its own copy of the base. "-maxhmmpf 3000 -beam 1e-60" over a base with "-maxhmmpf
// 5000" changes that value in place and appends "-beam". A name given twice keeps its last value.
std::expected<DecoderOptions, std::string> decoder_options_over(DecoderOptions base, std::string_view text) {
    std::vector<std::string_view> words;
    for (const auto word : std::views::split(text, ' ')) {
        if (!word.empty()) {
            words.emplace_back(word.begin(), word.end());
        }
    }
    // An odd count is at least one, so there is a last word to name.
    if (words.size() % 2 != 0) {
        return std::unexpected(fmt::format("\"{}\" has no value", words.back()));
    }
    for (std::size_t i = 0; i < words.size(); i += 2) {
        // Only names are checked for the dash; a value may start with one, as a negative number
        // does.
        if (!words[i].starts_with('-')) {
            return std::unexpected(fmt::format("\"{}\" is not a setting's name", words[i]));
        }
        const auto same = std::ranges::find(base, words[i], &DecoderOptions::value_type::first);
        if (same != base.end()) {
            same->second = words[i + 1];
        } else {
            base.emplace_back(words[i], words[i + 1]);
        }
    }
    return base;
}

std::string options_text(const DecoderOptions& options) {
    std::string text;
    for (const auto& [name, value] : options) {
        text += fmt::format("{}{} {}", text.empty() ? "" : " ", name, value);
    }
    return text;
}

std::expected<std::unique_ptr<PocketSphinx>, std::string>
PocketSphinx::load(const std::filesystem::path& model_dir, int chunk_ms, const DecoderOptions& options) {
    // The decoder also prints its whole configuration to its log file; there is none.
    err_set_logfp(nullptr);
    // Set before the first decoder call below that can fail, so that its messages reach the
    // callback.
    err_set_callback(on_decoder_message, nullptr);
    const std::filesystem::path acoustic = model_dir / "en-us";
    const std::filesystem::path language = model_dir / "en-us.lm.bin";
    const std::filesystem::path dictionary = model_dir / "cmudict-en-us.dict";
    // Checked up front so that the error names the path. With the error code overload, a path that
    // cannot be examined counts as absent instead of throwing.
    for (const auto& needed : {acoustic, language, dictionary}) {
        std::error_code ec;
        if (!std::filesystem::exists(needed, ec)) {
            return std::unexpected(needed.string() + " does not exist");
        }
    }
    // A command line as the decoder's own programs take it; the parser copies what it keeps.
    std::vector<std::string> arguments = {
        program.data(), "-hmm", acoustic.string(), "-lm", language.string(), "-dict", dictionary.string(),
        "-samprate",    "16000"};
    for (const auto& [name, value] : options) {
        arguments.push_back(name);
        arguments.push_back(value);
    }
    // Filled only once the arguments are complete: these pointers lead into the strings, and a
    // growing vector would move them.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    // An error from an earlier load must not be given as the reason for this one.
    last_decoder_error.clear();
    const std::unique_ptr<cmd_ln_t, ConfigFree> config(
        cmd_ln_parse_r(nullptr, ps_args(), static_cast<int>(argv.size()), argv.data(), TRUE));
    if (!config) {
        return std::unexpected("the decoder refused its settings"); // and said why on standard error
    }
    std::unique_ptr<ps_decoder_s, Free> decoder(ps_init(config.get()));
    if (!decoder) {
        return std::unexpected(last_decoder_error.empty() ? "the decoder could not load " + model_dir.string()
                                                          : last_decoder_error);
    }
    // Multiplied before dividing: 560 ms gives 560 * 16000 / 1000 = 8960 samples.
    const auto chunk_samples = static_cast<std::size_t>(chunk_ms) * sample_rate / 1000;
    // The constructor is private, out of reach for make_unique.
    return std::unique_ptr<PocketSphinx>(new PocketSphinx(std::move(decoder), chunk_samples));
}

// May be called in the middle of an utterance: the decoder's own is ended first, as it must be
// before another can start, and its text is dropped.
void PocketSphinx::reset() {
    if (decoding_) {
        ps_end_utt(decoder_.get());
    }
    // The decoder's utterance begins with the first sound: ending an empty one still moves its estimate of
    // the channel, and the next utterance would be heard differently.
    decoding_ = false;
    open_ = true;
    taken_samples_ = 0;
    held_zeros_ = 0;
    partial_.clear();
    partial_is_stale_ = false;
}

// The two FALSE arguments ask for the search to run now and say that this block is not the whole
// utterance.
std::expected<void, std::string> PocketSphinx::feed(std::span<const std::int16_t> samples) {
    if (ps_process_raw(decoder_.get(), samples.data(), samples.size(), FALSE, FALSE) < 0) {
        return std::unexpected(last_decoder_error.empty() ? "the decoder could not take the audio"
                                                          : last_decoder_error);
    }
    return {};
}

std::expected<void, std::string> PocketSphinx::feed_with_held_zeros(std::span<const std::int16_t> samples) {
    if (!decoding_) {
        if (ps_start_utt(decoder_.get()) < 0) {
            return std::unexpected(last_decoder_error.empty() ? "the decoder could not begin the utterance"
                                                              : last_decoder_error);
        }
        decoding_ = true;
    }
    static constexpr std::array<std::int16_t, 4096> zeros{};
    // Feeds the held silence in blocks of at most 4096: 10,000 zeros go in as 4096, 4096 and 1808.
    // The count must reach 0 before the new samples follow, or the audio would be out of order.
    for (; held_zeros_ > 0; held_zeros_ -= std::min(held_zeros_, zeros.size())) {
        if (auto fed = feed(std::span(zeros).first(std::min(held_zeros_, zeros.size()))); !fed) {
            // The rest of the silence is given up, so that a later call does not feed it again.
            held_zeros_ = 0;
            return fed;
        }
    }
    return feed(samples);
}

std::expected<void, std::string> PocketSphinx::process(std::span<const std::int16_t> samples) {
    if (!open_) {
        return std::unexpected("no utterance is open");
    }
    const std::size_t chunks_before = taken_samples_ / chunk_samples_;
    taken_samples_ += samples.size();
    // With chunks of 8960 samples, going from 8000 to 9600 crosses a boundary (0 to 1) and marks
    // the text stale. The mark stays until partial reads a new one, and silence counts towards it
    // too.
    partial_is_stale_ = partial_is_stale_ || taken_samples_ / chunk_samples_ != chunks_before;
    // Only a block that is zero throughout is held; one nonzero sample sends the whole block on.
    // An empty block passes this test and adds nothing.
    if (std::ranges::all_of(samples, [](std::int16_t sample) { return sample == 0; })) {
        held_zeros_ += samples.size();
        return {};
    }
    return feed_with_held_zeros(samples);
}

// Returns the stored text between chunk boundaries. Before the decoder's utterance begins the
// stale mark is left set, so the first call after sound arrives reads the hypothesis.
std::string PocketSphinx::partial() {
    // Reading the hypothesis traces the search back; once per chunk is what the running transcript needs.
    if (partial_is_stale_ && decoding_) {
        const char* hypothesis = ps_get_hyp(decoder_.get(), nullptr);
        partial_ = hypothesis ? hypothesis : "";
        partial_is_stale_ = false;
    }
    return partial_;
}

std::expected<std::string, std::string> PocketSphinx::finish() {
    if (!open_) {
        return std::unexpected("no utterance is open");
    }
    // Cleared before anything can fail, so even after an error a reset is needed before more
    // audio.
    open_ = false;
    if (!decoding_) {
        return std::string(); // nothing but silence was heard
    }
    // Cleared before the call, so that a later reset does not end the same utterance again.
    decoding_ = false;
    if (ps_end_utt(decoder_.get()) < 0) {
        return std::unexpected(last_decoder_error.empty() ? "the decoder could not end the utterance"
                                                          : last_decoder_error);
    }
    const char* hypothesis = ps_get_hyp(decoder_.get(), nullptr);
    // Copied because the decoder owns the hypothesis; a null one means no words and becomes empty
    // text.
    return std::string(hypothesis ? hypothesis : "");
}

} // namespace varnel_stt
