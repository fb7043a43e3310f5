#pragma once
// The PocketSphinx decoder on its own, with the helper's model and settings: what the helper costs is
// measured beside it.

#include "bench/stt_feed.hpp"
#include "helpers/stt/pocketsphinx.hpp"

#include <memory>
#include <string>

struct ps_decoder_s;

namespace bench_stt {

struct Decoded {
    Clock::duration total;     // first audio to hypothesis
    Clock::duration after_end; // last audio to hypothesis: the decoder's own end of the utterance
    std::string text;
};

class RawDecoder {
public:
    // Exits the benchmark when the decoder cannot be loaded.
    explicit RawDecoder(const varnel_stt::DecoderOptions& options);

    // Each chunk goes to the decoder as it comes; the utterance ends after the last.
    Decoded decode(std::string_view pcm, bool paced);

private:
    struct Free {
        void operator()(ps_decoder_s* decoder) const;
    };
    std::unique_ptr<ps_decoder_s, Free> decoder_;
};

} // namespace bench_stt
