/*
 * Builds the pipeline's errors and turns them into the sentence a client reads. Each factory sets
 * the kind and just the fields that kind uses, and `text()` later picks its wording by that kind.
 * A shared error is a link to another error, so the kind, store failure and text lookups follow it
 * to the one underneath.
 */
#include "server/captures/error.hpp"

#include <fmt/format.h>

namespace varnel_server::captures {

// `text()` uses the message only for kinds that have a place for it; with a fixed-sentence kind it
// is stored but not shown.
Error Error::with_message(Kind kind, std::string message) {
    Error error(kind);
    error.message_ = std::move(message);
    return error;
}

// Leaves the message empty, so a kind whose text is its message would read as an empty string.
Error Error::of(Kind kind) {
    return Error(kind);
}

// The pointer must not be null, since `text()` follows it without a check.
Error Error::shared(std::shared_ptr<const Error> shared) {
    Error error(Kind::shared);
    error.shared_ = std::move(shared);
    return error;
}

Error Error::store(store::StoreError store_error) {
    Error error(Kind::store);
    error.store_ = std::move(store_error);
    return error;
}

// The code's message is taken now and the code itself is not kept, so callers can't later test
// which system error it was.
Error Error::audio_file(std::filesystem::path path, const std::error_code& code) {
    Error error(Kind::audio_file);
    error.path_ = std::move(path);
    error.message_ = code.message();
    return error;
}

// A shared error wrapping a shared error wrapping `no_audio` gives `no_audio`, where `kind()`
// would give `shared`.
Error::Kind Error::own_kind() const {
    const Error* error = this;
    while (error->kind_ == Kind::shared && error->shared_) {
        error = error->shared_.get();
    }
    return error->kind_;
}

// The pointer refers into this error or one it shares ownership of, so it must not be used after
// this error is destroyed or reassigned.
const store::StoreError* Error::store_error() const {
    const Error* error = this;
    while (error->kind_ == Kind::shared && error->shared_) {
        error = error->shared_.get();
    }
    return error->kind_ == Kind::store ? &error->store_ : nullptr;
}

std::string Error::text() const {
    switch (kind_) {
    case Kind::invalid:
    case Kind::conflict:
    case Kind::upstream:
    case Kind::selection_refused:
    case Kind::bad_answer:
    case Kind::transcription:
        return message_;
    case Kind::unknown_capture:
        return "unknown capture";
    case Kind::unknown_or_finished:
        return "unknown or finished capture";
    case Kind::unknown_conversation:
        return "unknown conversation";
    case Kind::no_pending_approval:
        return "nothing in this conversation is waiting on an approval";
    case Kind::already_answered:
        return "it was answered already: " + message_;
    case Kind::recording_in_thread:
        return "a capture in this conversation is still recording";
    case Kind::transcribing:
        return "capture is already being transcribed";
    case Kind::still_recording:
        return "capture is still recording";
    case Kind::has_transcript:
        return "this capture already has a transcript";
    case Kind::no_audio:
        return "this capture has no audio on this computer";
    case Kind::retry_upload:
        return "capture audio is incomplete; retry the upload";
    case Kind::keep_local:
        return "capture audio is incomplete; keep the local recording";
    case Kind::part_arrived:
        return "Only part of this recording has arrived; the rest is still on the device and replaces this "
               "draft "
               "when it gets through";
    case Kind::still_transcribing:
        return "still transcribing; retry /end";
    case Kind::interrupted:
        return "transcription was interrupted";
    // Recurses through nested links, so every waiter reads the original error's sentence.
    case Kind::shared:
        return shared_->text();
    case Kind::shutting_down:
        return "the server is shutting down";
    // Here and in the two held-chunk kinds the message is just the limit, not a sentence: "8"
    // gives "too many event streams are open (at most 8); try again later".
    case Kind::too_many_feeds:
        return fmt::format("too many event streams are open (at most {}); try again later", message_);
    case Kind::held_chunks_full:
        return fmt::format(
            "this recording already holds {} bytes of chunks that came ahead of a missing one; "
            "send the missing chunk first",
            message_);
    case Kind::held_chunks_busy:
        return fmt::format("the server already holds {} bytes of chunks that came ahead of missing ones; "
                           "send the missing chunks first, or try again later",
                           message_);
    case Kind::store:
        return store_.text();
    case Kind::audio_file:
        return fmt::format("audio file {}: {}", path_.string(), message_);
    }
    // The switch handles every enumerator and has no `default`, which lets compilers warn when a
    // new kind lacks a text; this line is reached only by a value outside the enum.
    return message_;
}

} // namespace varnel_server::captures
