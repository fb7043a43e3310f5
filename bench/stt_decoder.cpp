/*
 * Runs PocketSphinx inside the benchmark process, with the options being tried added to a fixed
 * model and sample rate. The constructor turns them into a command line and loads the decoder
 * once; each decode() is then a separate utterance on that same decoder. feed_chunks() sets when
 * audio arrives, and both durations end once the hypothesis is there.
 */
#include "bench/stt_decoder.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <vector>

namespace bench_stt {
namespace {

// Only the decoder's warnings and errors are worth reading beside the figures.
void on_decoder_message(void*, err_lvl_t level, const char* format, ...) {
    if (level < ERR_WARN) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

} // namespace

void RawDecoder::Free::operator()(ps_decoder_s* decoder) const {
    ps_free(decoder);
}

RawDecoder::RawDecoder(const varnel_stt::DecoderOptions& options) {
    err_set_logfp(nullptr);
    err_set_callback(on_decoder_message, nullptr);
    const std::filesystem::path model = VARNEL_STT_MODEL_DIR;
    std::vector<std::string> arguments = {"bench_stt",
                                          "-hmm",
                                          (model / "en-us").string(),
                                          "-lm",
                                          (model / "en-us.lm.bin").string(),
                                          "-dict",
                                          (model / "cmudict-en-us.dict").string(),
                                          "-samprate",
                                          "16000"};
    for (const auto& [name, value] : options) {
        arguments.push_back(name);
        arguments.push_back(value);
    }
    // Pointers are taken only once `arguments` is complete: another push_back could reallocate it
    // and leave them dangling.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int>(argv.size()), argv.data(), TRUE);
    // A null config leaves decoder_ empty, so rejected options and a failed load both end at the
    // check below.
    if (config) {
        decoder_.reset(ps_init(config));
        cmd_ln_free_r(config);
    }
    if (!decoder_) {
        std::fprintf(stderr, "the decoder could not be loaded with %s\n",
                     varnel_stt::options_text(options).c_str());
        std::exit(1);
    }
}

Decoded RawDecoder::decode(std::string_view pcm, bool paced) {
    ps_decoder_s* decoder = decoder_.get();
    ps_start_utt(decoder);
    const auto started = Clock::now();
    const auto last = feed_chunks(pcm, paced, [&](std::string_view chunk) {
        const auto samples = samples_of(chunk);
        // With both flags FALSE the search runs within this call and more audio may follow.
        ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE);
    });
    // Paced, 40,000 bytes have all been spoken at 1.25 s; a hypothesis at 1.40 s makes after_end
    // 0.15 s.
    ps_end_utt(decoder);
    const char* hypothesis = ps_get_hyp(decoder, nullptr);
    const auto finished = Clock::now();
    return {finished - started, finished - last, hypothesis ? hypothesis : ""};
}

} // namespace bench_stt
