#pragma once
// The recognizer on PocketSphinx with its packaged US English model. Audio is handed to the decoder in chunks
// of the configured length, so the running transcript moves on once per chunk.

#include "helpers/stt/recognizer.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

struct ps_decoder_s;

namespace varnel_stt {

class PocketSphinx final : public Recognizer {
public:
    // `model_dir` holds the acoustic model folder `en-us`, `en-us.lm.bin` and `cmudict-en-us.dict`. The error
    // is the decoder's own description of what went wrong.
    static std::expected<std::unique_ptr<PocketSphinx>, std::string>
    load(const std::filesystem::path& model_dir, int chunk_ms);

    static constexpr std::string_view display_name = "PocketSphinx US English (en-us)";

    void reset() override;
    std::expected<void, std::string> process(std::span<const std::int16_t> samples) override;
    std::string partial() override;
    std::expected<std::string, std::string> finish() override;

private:
    struct Free {
        void operator()(ps_decoder_s* decoder) const;
    };

    PocketSphinx(std::unique_ptr<ps_decoder_s, Free> decoder, std::size_t chunk_samples);

    std::expected<void, std::string> feed(std::span<const std::int16_t> samples);

    std::unique_ptr<ps_decoder_s, Free> decoder_;
    std::size_t chunk_samples_;
    Samples pending_; // less than one chunk, waiting for the rest
    bool in_utterance_ = false;
};

} // namespace varnel_stt
