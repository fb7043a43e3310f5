// What a reply note puts in the sealed part of a notification, and how a stored device is listed.

#include "records/reply_note.hpp"
#include "relay/relay_state.hpp"

#include <gtest/gtest.h>

namespace {

using namespace varnel_desktop;
using records::ApprovalNote;
using records::ReplyNote;

// Checks two small conversions by table: a reply note into the text that is sealed for a
// notification, and a stored device into its entry in the list of paired watches. For the note,
// the title falls back when the thread has none, and the approval id is passed on for a request
// but not for its outcome. For the device, two stored facts decide together whether it is marked
// as home only.
TEST(ReplyNotes, TheSealedTextCarriesTheThreadTitleAndOnlyARequestsId) {
    struct Case {
        std::string what;
        std::optional<std::string> thread_title;
        std::optional<ApprovalNote> approval;
        std::string title;
        std::optional<std::string> approval_id;
    };
    // An empty thread title is treated like a missing one, and both fall back to the note's own
    // title. The last two rows hold the same id, a-1, but the outcome has no category and is
    // quiet, and its id is left out, so it is not offered as something to answer.
    const Case cases[] = {
        {"a reply with its thread's title", "Shopping list", std::nullopt, "Shopping list", std::nullopt},
        {"an empty thread title", "", std::nullopt, "Hermes replied", std::nullopt},
        {"no thread title", std::nullopt, std::nullopt, "Hermes replied", std::nullopt},
        {"a request", "Run python3?",
         ApprovalNote{.id = "a-1", .category = "VARNEL_APPROVAL", .quiet = false}, "Run python3?", "a-1"},
        {"an outcome", "Approved", ApprovalNote{.id = "a-1", .category = std::nullopt, .quiet = true},
         "Approved", std::nullopt},
    };
    for (const auto& c : cases) {
        const ReplyNote note{.thread_id = "t-1",
                             .title = "Hermes replied",
                             .thread_title = c.thread_title,
                             .text = "the full reply",
                             .approval = c.approval};
        // Kept for the last check in the loop: making the sealed text must leave the note
        // unchanged, as the caller may still use it.
        const ReplyNote before = note;
        const auto sealed = note.sealed_text();
        EXPECT_EQ(sealed.thread_id, "t-1") << c.what;
        EXPECT_EQ(sealed.title, c.title) << c.what;
        // The body is the note's text in each case, even when the title is that of an approval.
        EXPECT_EQ(sealed.body, "the full reply") << c.what;
        EXPECT_EQ(sealed.approval, c.approval_id) << c.what;
        EXPECT_EQ(note, before) << c.what;
    }
}

// A watch is home only when it was paired locally and has no relay record; either fact alone is
// not enough.
TEST(PairedWatches, AreHomeOnlyWhenPairedAtHomeWithoutARelayRecord) {
    struct Case {
        bool local;
        std::optional<varnel_desktop::records::RelayDevice> relay;
        bool home_only;
    };
    // It has no token, yet still counts as a relay record: its presence decides, not what it
    // holds.
    const varnel_desktop::records::RelayDevice registered{
        .id = "r-1", .account = "acc", .token = std::nullopt};
    // All four combinations of the two facts. The second row is a watch paired at home and
    // registered with the relay later, which stops being home only.
    const Case cases[] = {
        {true, std::nullopt, true},
        {true, registered, false},
        {false, std::nullopt, false},
        {false, registered, false},
    };
    for (const auto& c : cases) {
        const varnel_desktop::records::Device device{.device_id = "d-1",
                                                     .name = "Ann's Watch",
                                                     .k_w2m = "a2V5",
                                                     .k_m2w = "a2V5",
                                                     .paired_at = "2026-03-01T10:00:00Z",
                                                     .local = c.local,
                                                     .relay = c.relay,
                                                     .relay_asked = std::nullopt};
        // The whole entry is compared: id, name and time are copied as they are, and the keys have
        // no place in it.
        EXPECT_EQ(relay::PairedWatch::from(device), (relay::PairedWatch{.device_id = "d-1",
                                                                        .name = "Ann's Watch",
                                                                        .paired_at = "2026-03-01T10:00:00Z",
                                                                        .home_only = c.home_only}))
            << c.local << " " << c.relay.has_value();
    }
}

} // namespace
