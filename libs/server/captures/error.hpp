#pragma once
// The error of every operation of the capture pipeline: one kind each, with the sentence the client reads.

#include "server/store/store.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace varnel_server::captures {

class Error {
public:
    enum class Kind {
        invalid,
        conflict,
        upstream,
        selection_refused,
        unknown_capture,
        unknown_or_finished,
        unknown_conversation,
        no_pending_approval,
        already_answered,
        bad_answer,
        recording_in_thread,
        transcribing,
        still_recording,
        has_transcript,
        no_audio,
        retry_upload,
        keep_local,
        part_arrived,
        still_transcribing,
        transcription,
        interrupted,
        shared,
        shutting_down,
        too_many_feeds,
        held_chunks_full,
        held_chunks_busy,
        store,
        audio_file,
    };

    // The kinds that carry a message of their own; for `already_answered` it is the earlier decision's text.
    static Error with_message(Kind kind, std::string message);
    // The kinds whose text is fixed.
    static Error of(Kind kind);
    // One error handed to several waiters; never null.
    static Error shared(std::shared_ptr<const Error> error);
    static Error store(store::StoreError error);
    static Error audio_file(std::filesystem::path path, const std::error_code& error);

    Kind kind() const { return kind_; }
    // The kind of the error a shared error stands for, followed as far as it goes.
    Kind own_kind() const;
    std::string text() const;
    // The store failure this error carries, when it is one (also through a shared error).
    const store::StoreError* store_error() const;

private:
    explicit Error(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string message_;
    std::shared_ptr<const Error> shared_;
    store::StoreError store_;
    std::filesystem::path path_;
};

template <typename T> using Result = std::expected<T, Error>;

} // namespace varnel_server::captures
