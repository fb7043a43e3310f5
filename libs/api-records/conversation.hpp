/*
 * Groups captures under their thread and describes a small update that carries no captures. The
 * thread passes its flavour F on to each capture, so the two forms cannot mix within one thread.
 * The change has no words or marks that differ between the sides, so one plain struct serves both.
 */
#pragma once
// A thread with its captures, oldest first, and a change to one thread.

#include "api-records/capture.hpp"
#include "api-records/layout.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varnel_api_records {

template <class F> struct BasicConversation {
    std::string id{};
    std::string title{};
    std::string updated_at{};
    std::optional<std::string> destination{};
    std::optional<std::string> destination_ref{};
    bool archived = false;
    std::vector<BasicCapture<F>> captures{};

    bool operator==(const BasicConversation&) const = default;
};

using Conversation = BasicConversation<Served>;
using ClientConversation = BasicConversation<Client>;

struct ConversationChange {
    std::string id{};
    bool archived = false;
    bool deleted = false;
    // Absent when the change brings no title; the key is then left out.
    std::optional<std::string> title{};

    bool operator==(const ConversationChange&) const = default;
};

template <class F> constexpr auto layout_of(const BasicConversation<F>*) {
    using C = BasicConversation<F>;
    // The thread's destination keys are marked unread here, although a capture's own destination
    // keys are taken when present.
    return layout<C>(
        "struct Conversation", field("id", &C::id), field("title", &C::title, Write::value, Take::optional),
        field("updatedAt", &C::updated_at), field("destination", &C::destination, Write::value, Take::unread),
        field("destinationRef", &C::destination_ref, Write::value, Take::unread),
        field("archived", &C::archived, Write::value, Take::optional), field("captures", &C::captures));
}

constexpr auto layout_of(const ConversationChange*) {
    using C = ConversationChange;
    return layout<C>("struct ConversationChange", field("id", &C::id), field("archived", &C::archived),
                     field("deleted", &C::deleted),
                     field("title", &C::title, Write::unless_absent, Take::optional));
}

} // namespace varnel_api_records
