/*
 * Pins how the update status an agent publishes becomes the row in the settings: its sentence, its
 * colour and its buttons. The published helper builds a state from a status and the version the
 * agent says it runs, and update_row sets that version against the window's own. When the two are
 * equal or the agent's is empty, the sentence comes from the status; when the agent's is newer, a
 * request to open the window again takes its place, while the flags still follow the status.
 */
#include "view/model/settings/update_row.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::settings {
namespace {

using S = relay::UpdateStatus;

constexpr std::string_view this_version = "0.1.0-1027";

// Defaults to an agent on the window's own version, so that a test about a status does not meet
// the sentence about opening the window again.
relay::UpdateState published(S status, std::string running = std::string(this_version)) {
    return {.running = std::move(running), .status = std::move(status)};
}

TEST(UpdateRow, EveryStatusTheAgentPublishesHasItsSentenceColourAndButtons) {
    struct Case {
        S status;
        bool auto_update;
        UpdateRow shown;
    };
    // Of the three flags after the text, the first is true only for Failed and the second only for
    // Available. The third, check, is false for Unsupported and while work is under way in
    // Checking, Downloading and Installing; Waiting keeps it. Idle has two rows because its
    // sentence also depends on auto_update.
    const Case cases[] = {
        {{S::Idle{}}, true, {"Varnel looks for a new version about once a day.", false, false, true}},
        {{S::Idle{}}, false, {"Automatic updates are off.", false, false, true}},
        {{S::Unsupported{"Varnel was installed by the system's package manager, which updates it."}},
         true,
         {"Varnel was installed by the system's package manager, which updates it.", false, false, false}},
        {{S::Checking{}}, true, {"Checking\u2026", false, false, false}},
        {{S::UpToDate{}}, false, {"Varnel is up to date.", false, false, true}},
        {{S::Available{"0.2.0 (1031)"}}, true, {"Varnel 0.2.0 (1031) is available.", false, true, true}},
        {{S::Downloading{"0.2.0 (1031)"}},
         true,
         {"Downloading Varnel 0.2.0 (1031)\u2026", false, false, false}},
        {{S::Waiting{"0.2.0 (1031)", "It installs once nothing is being recorded or answered."}},
         true,
         {"Varnel 0.2.0 (1031) is ready to install. It installs once nothing is being recorded or answered.",
          false, false, true}},
        {{S::Installing{"0.2.0 (1031)"}},
         true,
         {"Installing Varnel 0.2.0 (1031)\u2026", false, false, false}},
        {{S::Failed{"the download was cut short"}},
         true,
         {"Couldn't update: the download was cut short.", true, false, true}},
        {{S::Skipped{"0.2.0 (1031)"}},
         true,
         {"Varnel 0.2.0 (1031) didn't start on this computer, so the version before it was put back. The "
          "next "
          "version will be installed as usual.",
          false, false, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update_row(published(c.status), this_version, c.auto_update), c.shown) << c.shown.text;
        // An empty running text must not be taken for a different version, so the same row is
        // expected.
        EXPECT_EQ(update_row(published(c.status, ""), this_version, c.auto_update), c.shown)
            << "an agent that has not said what it runs: " << c.shown.text;
    }
}

TEST(UpdateRow, AFailureThatIsASentenceGetsOneFullStop) {
    // This reason brings its own full stop, so none is added; "the download was cut short" in the
    // table above comes without one and gets it.
    EXPECT_EQ(update_row(published({S::Failed{"The signature doesn't match."}}), this_version, true).text,
              "Couldn't update: The signature doesn't match.");
}

TEST(UpdateRow, AnAgentOnANewerVersionSaysToOpenTheWindowAgainWhateverTheStatus) {
    const std::string again =
        "Varnel was updated to 0.2.0 (1031). This window is still the version before: quit Varnel (Ctrl+Q) "
        "and open it again.";
    const auto idle = update_row(published({S::Idle{}}, "0.2.0-1031"), this_version, true);
    EXPECT_EQ(idle, (UpdateRow{again, false, false, true}));
    // The status still decides the colour and the buttons.
    const auto failed = update_row(published({S::Failed{"no network"}}, "0.2.0-1031"), this_version, true);
    EXPECT_EQ(failed, (UpdateRow{again, true, false, true}));
    // The version on offer, 0.3.0, goes unmentioned: the sentence names the one the agent runs.
    const auto available =
        update_row(published({S::Available{"0.3.0 (1040)"}}, "0.2.0-1031"), this_version, false);
    EXPECT_EQ(available, (UpdateRow{again, false, true, true}));
    const auto checking = update_row(published({S::Checking{}}, "0.2.0-1031"), this_version, true);
    EXPECT_FALSE(checking.check);
}

TEST(UpdateRow, ARunningTextThatIsNoVersionIsShownAsItCame) {
    struct Case {
        const char* running;
        const char* shown;
    };
    // Three dotted numbers, a hyphen and one build number are rewritten with the build in
    // brackets. Leading zeros go, so 01.2.3-0045 becomes 1.2.3 (45). A missing part, a second
    // hyphen or an empty build leaves the text as it is.
    const Case cases[] = {
        {"0.2.0-1031", "0.2.0 (1031)"},
        {"01.2.3-0045", "1.2.3 (45)"},
        {"nightly", "nightly"},
        {"0.2-1031", "0.2-1031"},
        {"0.2.0-10-31", "0.2.0-10-31"},
        {"0.2.0-", "0.2.0-"},
        {"-1031", "-1031"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_running(c.running), c.shown) << c.running;
    }
    EXPECT_EQ(version_text("0.1.0", "1027"), this_version);
}

} // namespace
} // namespace varnel_desktop::view::model::settings
