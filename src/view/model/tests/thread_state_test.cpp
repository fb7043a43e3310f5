/*
 * Pins the changes that thread actions make to the shared Varnel state: renaming, switching to the
 * archived list, confirming a delete, starting a new thread and opening setup. A rename runs in
 * steps: start_rename opens the field, finish_rename shows the new title and returns what to send,
 * and rename_failed undoes it with that same record. Several actions also clear a pending delete
 * confirmation, so it can't linger after the user has moved on.
 */
#include "fixtures.hpp"
#include "view/model/state/thread_state.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::state {
namespace {

using testing::capture;
using testing::conversation;

// One active and one archived thread, with the active one selected, so each list has exactly one
// thread to fall back on.
Varnel two_threads() {
    Varnel state;
    api::Conversation a = conversation("A", {capture("a1")});
    a.title = "Groceries";
    api::Conversation b = conversation("B");
    b.archived = true;
    state.threads = {a, b};
    state.selected = "A";
    return state;
}

TEST(ThreadState, RenameSendsOnlyAChangedTrimmedTitle) {
    struct Case {
        const char* name;
        bool commit;
        std::string typed;
        // Holds the thread's id, the title to send and the title stored before; the last is what
        // rename_failed needs to go back.
        std::optional<RenameSent> sent;
        std::string shown;
    };
    // A typed title is shown at once, before the server has answered. An empty one is sent as ""
    // but the old title stays on show, as the new one is not known yet.
    const std::vector<Case> cases{
        {"unchanged", true, "Groceries", std::nullopt, "Groceries"},
        {"trimmed", true, "  Errands \n", RenameSent{"A", "Errands", "Groceries"}, "Errands"},
        {"only spaces asks for the server's own title", true, "   ", RenameSent{"A", "", "Groceries"},
         "Groceries"},
        {"escape", false, "Errands", std::nullopt, "Groceries"},
    };
    for (const auto& c : cases) {
        Varnel state = two_threads();
        // Both values are set against the expected result, so the checks below prove that
        // start_rename selects A and clears the confirmation.
        state.confirm_delete = "A";
        state.selected = "B";
        EXPECT_EQ(start_rename(state, "A"), "Groceries") << c.name;
        EXPECT_EQ(state.selected, "A") << c.name;
        EXPECT_EQ(state.confirm_delete, std::nullopt) << c.name;
        EXPECT_EQ(finish_rename(state, c.commit, c.typed), c.sent) << c.name;
        // The rename is over however it ended: sent, unchanged or escaped.
        EXPECT_EQ(state.rename, std::nullopt) << c.name;
        EXPECT_EQ(state.thread("A")->title, c.shown) << c.name;
    }
}

TEST(ThreadState, RenameOfAnUntitledOrVanishedThread) {
    Varnel state;
    state.threads = {conversation("U")};
    EXPECT_EQ(start_rename(state, "U"), "New capture\u2026");
    // The field was filled with the placeholder. Committing it untouched counts as unchanged, so
    // the placeholder is not stored as a real title.
    EXPECT_EQ(finish_rename(state, true, "New capture\u2026"), std::nullopt);
    // An unknown id opens no field and leaves no rename behind.
    EXPECT_EQ(start_rename(state, "nope"), std::nullopt);
    EXPECT_EQ(state.rename, std::nullopt);
    ASSERT_TRUE(start_rename(state, "U"));
    state.threads.clear(); // deleted elsewhere while the field was open
    EXPECT_EQ(finish_rename(state, true, "Anything"), std::nullopt);
    EXPECT_EQ(finish_rename(state, true, "Anything"), std::nullopt); // no rename left
}

TEST(ThreadState, AFailedRenamePutsTheStoredTitleBack) {
    Varnel state = two_threads();
    ASSERT_TRUE(start_rename(state, "A"));
    const auto sent = finish_rename(state, true, "Errands");
    // Has to stop the test here on failure, because the next line reads through the optional.
    ASSERT_TRUE(sent);
    rename_failed(state, *sent, "http status: 500");
    EXPECT_EQ(state.thread("A")->title, "Groceries");
    EXPECT_EQ(state.error, "Couldn't rename the thread: http status: 500");

    // A title the feed brought in the meantime is the server's, and stays.
    ASSERT_TRUE(start_rename(state, "A"));
    // The title is back to "Groceries" after the failure above, so "Errands" is a change again and
    // gives a new record.
    const auto again = finish_rename(state, true, "Errands");
    state.thread("A")->title = "From elsewhere";
    rename_failed(state, *again, "refused");
    // The old title is put back only while the sent one is still on show. Here "From elsewhere" is
    // not "Errands", so the failure leaves it alone.
    EXPECT_EQ(state.thread("A")->title, "From elsewhere");
}

TEST(ThreadState, TheArchivedSwitchAndDeleteConfirmation) {
    Varnel state = two_threads();
    arm_delete(state, "A");
    EXPECT_EQ(state.confirm_delete, "A");
    state.composing_new = true;
    // The selection has to follow the list: A is not in the archived one, so B is opened, and the
    // second switch leads back to A. An unfinished new thread and a pending delete are dropped on
    // the way.
    switch_archived(state);
    EXPECT_TRUE(state.show_archived);
    EXPECT_EQ(state.confirm_delete, std::nullopt);
    EXPECT_FALSE(state.composing_new);
    EXPECT_EQ(state.selected, "B");
    switch_archived(state);
    EXPECT_EQ(state.selected, "A");

    arm_delete(state, "B"); // the row menu's "Delete…" opens the thread armed
    EXPECT_EQ(state.selected, "B");
    EXPECT_EQ(state.confirm_delete, "B");
    // Any other action calls off the armed delete, so a later click can't confirm it by surprise.
    acted(state);
    EXPECT_EQ(state.confirm_delete, std::nullopt);
}

TEST(ThreadState, NewThreadAndSetupOnRequest) {
    Varnel state = two_threads();
    state.settings_open = true;
    state.show_archived = true;
    state.confirm_delete = "A";
    start_new_thread(state);
    EXPECT_FALSE(state.settings_open);
    EXPECT_EQ(state.selected, std::nullopt);
    EXPECT_TRUE(state.composing_new);
    EXPECT_FALSE(state.show_archived);
    EXPECT_EQ(state.confirm_delete, std::nullopt);
    // Counts the requests for a new thread, so that a repeated one can be told from the last
    // although the other fields stay the same.
    EXPECT_EQ(state.new_threads, 1u);
    // Comes after start_new_thread on purpose: composing_new is still true here, so the check
    // below shows that setup ends it.
    show_setup(state);
    EXPECT_FALSE(state.composing_new);
    EXPECT_TRUE(state.setup_open);
    EXPECT_TRUE(state.setup_requested);
}

} // namespace
} // namespace varnel_desktop::view::model::state
