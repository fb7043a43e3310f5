#pragma once
// What the transcriber needs of a streaming speech recognizer. Failures carry the recognizer's own
// description.

#include "helpers/stt/audio.hpp"

#include <expected>
#include <span>
#include <string>

namespace varnel_stt {

class Recognizer {
public:
    virtual ~Recognizer() = default;

    // Forgets everything fed so far and starts a new utterance.
    virtual void reset() = 0;
    [[nodiscard]] virtual std::expected<void, std::string> process(std::span<const std::int16_t> samples) = 0;
    // The running transcript of everything fed since the last reset.
    virtual std::string partial() = 0;
    // Decodes what remains and gives the transcript of the whole utterance.
    [[nodiscard]] virtual std::expected<std::string, std::string> finish() = 0;
};

} // namespace varnel_stt
