#pragma once
// The recognizer on PocketSphinx with its packaged US English model. Audio goes to the decoder as it arrives,
// so little is left to decode when the utterance ends; the running transcript moves on once per chunk of the
// configured length.
//
// Digital silence (every sample zero: nothing was heard) is held back and decoded only when more
// audio follows it, so the same audio reaches the decoder in the same order. Silence that closes the
// utterance is never decoded: ending the utterance settles its last words by itself, and decoding nothing
// would only delay the transcript.

#include "helpers/stt/recognizer.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ps_decoder_s;

namespace varnel_stt {

// Decoder settings by their command-line names, such as {"-fwdflat", "no"}.
using DecoderOptions = std::vector<std::pair<std::string, std::string>>;

// The settings the helper decodes with, chosen by measurement (bench_stt --testdata): without the second
// passes over the word lattice the transcript is final as soon as the audio is decoded, and on recorded
// speech it is no less accurate. The decoder's voice detector keeps a tenth of a second of what it takes
// for silence after speech instead of half a second, and the search keeps at most 5,000 HMMs active a frame
// instead of 30,000; neither hears the recorded speech or the voice of the tests worse. What the detector
// does not keep is never decoded, so a recording that ends in a pause (most do: people stop talking before
// they stop recording) has little left to decode once its last audio comes.
inline const DecoderOptions default_decoder_options = {
    {"-fwdflat", "no"}, {"-bestpath", "no"}, {"-vad_postspeech", "10"}, {"-maxhmmpf", "5000"}};

// `base` with the settings of `text` ("-name value -name value ...") put over it, each replacing the one of
// the same name. The error says what is wrong with the text.
[[nodiscard]] std::expected<DecoderOptions, std::string> decoder_options_over(DecoderOptions base,
                                                                              std::string_view text);
// The settings as that text.
std::string options_text(const DecoderOptions& options);

class PocketSphinx final : public Recognizer {
public:
    // `model_dir` holds the acoustic model folder `en-us`, `en-us.lm.bin` and `cmudict-en-us.dict`. The error
    // is the decoder's own description of what went wrong.
    [[nodiscard]] static std::expected<std::unique_ptr<PocketSphinx>, std::string>
    load(const std::filesystem::path& model_dir, int chunk_ms,
         const DecoderOptions& options = default_decoder_options);

    static constexpr std::string_view display_name = "PocketSphinx US English (en-us)";

    void reset() override;
    [[nodiscard]] std::expected<void, std::string> process(std::span<const std::int16_t> samples) override;
    std::string partial() override;
    [[nodiscard]] std::expected<std::string, std::string> finish() override;

private:
    struct Free {
        void operator()(ps_decoder_s* decoder) const;
    };

    PocketSphinx(std::unique_ptr<ps_decoder_s, Free> decoder, std::size_t chunk_samples);

    [[nodiscard]] std::expected<void, std::string> feed(std::span<const std::int16_t> samples);
    [[nodiscard]] std::expected<void, std::string>
    feed_with_held_zeros(std::span<const std::int16_t> samples);

    std::unique_ptr<ps_decoder_s, Free> decoder_;
    std::size_t chunk_samples_;
    std::size_t taken_samples_ = 0; // since the utterance began
    std::size_t held_zeros_ = 0;    // digital silence not yet decoded
    std::string partial_;           // as of the last whole chunk
    bool partial_is_stale_ = false; // a chunk has been completed since `partial_` was read
    bool open_ = false;             // reset and not yet finished
    bool decoding_ = false;         // the decoder's own utterance has begun
};

} // namespace varnel_stt
