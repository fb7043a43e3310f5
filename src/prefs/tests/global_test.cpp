// The desktop's preferences record through its updates: each change of the Settings screen, the setup card,
// the login item and the main window is kept, saved and applied, the observers run afterwards (the agent is
// told to reload), a window frame is saved only when it moved, and a failed save is shown and undone.

#include "prefs/changes.hpp"
#include "prefs/global.hpp"
#include "prefs/prefs_json.hpp"
#include "recording_look.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace prefs = varnel_desktop::prefs;
namespace fs = std::filesystem;
using prefs::Mode;
using prefs::Variants;

namespace {

// Just the computer's id varies between calls; the other two values are fixed, so two accounts
// made here differ in that one field.
prefs::RelayAccount account(std::string mac_id) {
    return {std::move(mac_id), "me@example.org", "https://accounts.example.org"};
}

// A record far from the defaults, so that a change that touched another field shows.
prefs::Prefs starting_record() {
    // Later cases lean on these values. The relay is off, so a sign-in has to switch it on; the
    // account is mac-1, so signing out mac-1 forgets it; purple is the theme a failed save must
    // show again. The entry in other_keys isn't a field of its own, so comparing whole records
    // also shows an update that drops it.
    prefs::Prefs p;
    p.theme = "purple";
    p.relay_enabled = false;
    p.relay_account = account("mac-1");
    p.share_usage = false;
    p.keep_awake = prefs::KeepAwake::never;
    (*p.other_keys)["kept_by_a_later_build"] = {1, 2};
    return p;
}

// Holds one Global over a file in a temporary folder. The look records what is applied to it, and
// queued_ keeps the observers' work until a test calls run(), so a test can check the state both
// before and after the observers.
class Updates : public testing::Test {
protected:
    // global_ is already built when this runs and took its record from start_, not from the file.
    // Writing the same start_ here makes memory and disk agree before the first update.
    void SetUp() override {
        fs::create_directories(file_.parent_path());
        ASSERT_TRUE(start_.write_to(file_));
        // The observer reads the file back at the moment it runs. That copy is what shows whether
        // the save was finished by then; reading the file later in the test couldn't tell.
        global_.observe([this] {
            ++observed_;
            on_disk_when_observed_ = prefs::Prefs::load_from(file_);
        });
    }

    varnel_test::TempDir dir_;
    fs::path file_ = dir_.path() / "Varnel" / "preferences.json";
    prefs::Prefs start_ = starting_record();
    varnel_test::RecordingLook look_;
    varnel_test::Queued queued_;
    // Members are built in the order they are declared, so this one has to stay below start_,
    // file_, look_ and queued_, which its initializer uses.
    prefs::Global global_{start_, file_, look_, queued_.later()};
    int observed_ = 0;
    std::optional<prefs::Prefs> on_disk_when_observed_;
};

// Each case pairs a change with a plain edit of the record. The edit is made on a copy of start_,
// and the result must equal the whole record in memory and on disk, so a change that also touches
// another field fails.
TEST_F(Updates, EachChangeIsKeptSavedAndAppliedBeforeTheObserversRun) {
    struct Case {
        const char* from;
        std::function<prefs::Change()> change;
        std::function<void(prefs::Prefs&)> expect;
    };
    // The strings are matched exactly and an unknown one falls back: "Dark" gives system and
    // "sometimes" gives on_ac. Addresses and the token are kept with their spaces and slashes.
    // Turning automatic crash reports off still marks the question as asked.
    const Case cases[] = {
        {"theme select", [] { return prefs::changes::theme("grove"); }, [](auto& p) { p.theme = "grove"; }},
        {"mode select: light", [] { return prefs::changes::mode("light"); },
         [](auto& p) { p.appearance = prefs::Appearance::light; }},
        {"mode select: dark", [] { return prefs::changes::mode("dark"); },
         [](auto& p) { p.appearance = prefs::Appearance::dark; }},
        {"mode select: anything else", [] { return prefs::changes::mode("Dark"); },
         [](auto& p) { p.appearance = prefs::Appearance::system; }},
        {"server address, as typed", [] { return prefs::changes::server_url(" http://10.0.0.5:8787/ "); },
         [](auto& p) { p.server_url = " http://10.0.0.5:8787/ "; }},
        {"location sharing", [] { return prefs::changes::share_location(true); },
         [](auto& p) { p.share_location = true; }},
        {"relay switch", [] { return prefs::changes::relay_enabled(true); },
         [](auto& p) { p.relay_enabled = true; }},
        {"relay server", [] { return prefs::changes::relay_url("https://relay.example.org//"); },
         [](auto& p) { p.relay_url = "https://relay.example.org//"; }},
        {"account token", [] { return prefs::changes::relay_token("  tok  "); },
         [](auto& p) { p.relay_token = "  tok  "; }},
        {"keep awake: always", [] { return prefs::changes::keep_awake("always"); },
         [](auto& p) { p.keep_awake = prefs::KeepAwake::always; }},
        {"keep awake: never", [] { return prefs::changes::keep_awake("never"); },
         [](auto& p) { p.keep_awake = prefs::KeepAwake::never; }},
        {"keep awake: anything else", [] { return prefs::changes::keep_awake("sometimes"); },
         [](auto& p) { p.keep_awake = prefs::KeepAwake::on_ac; }},
        {"usage counts", [] { return prefs::changes::share_usage(true); },
         [](auto& p) { p.share_usage = true; }},
        {"automatic updates", [] { return prefs::changes::auto_update(false); },
         [](auto& p) { p.auto_update = false; }},
        {"crash reports: automatic", [] { return prefs::changes::crash_reports(true); },
         [](auto& p) { p.crash_reports_auto = p.crash_reports_asked = true; }},
        {"crash reports: ask", [] { return prefs::changes::crash_reports(false); },
         [](auto& p) { p.crash_reports_asked = true; }},
        {"sign-in, relay was off", [] { return prefs::changes::signed_in(account("mac-2")); },
         [](auto& p) {
             // A sign-in replaces mac-1 with mac-2 and also turns the relay on, which the starting
             // record has off.
             p.relay_account = account("mac-2");
             p.relay_enabled = true;
         }},
        {"sign-out of this computer", [] { return prefs::changes::signed_out("mac-1"); },
         [](auto& p) { p.relay_account.reset(); }},
        {"sign-out of another computer", [] { return prefs::changes::signed_out("MAC-1"); }, [](auto&) {}},
        {"start at login", [] { return prefs::changes::start_at_login(false); },
         [](auto& p) { p.start_at_login = false; }},
        {"login item explained", [] { return prefs::changes::login_item_explained(); },
         [](auto& p) { p.login_item_explained = true; }},
        {"setup card put away", [] { return prefs::changes::setup_hidden(); },
         [](auto& p) { p.setup_hidden = true; }},
        {"thread list resized", [] { return prefs::changes::sidebar_width(256.5F); },
         [](auto& p) { p.sidebar_width = 256.5F; }},
        {"thread list hidden", [] { return prefs::changes::sidebar(true, 0.0F); },
         [](auto& p) {
             // The width is stored as given, zero included, together with the hidden flag.
             p.sidebar_hidden = true;
             p.sidebar_width = 0.0F;
         }},
        {"handoff drawer resized", [] { return prefs::changes::handoff_width(512.0F); },
         [](auto& p) { p.handoff_width = 512.0F; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        ASSERT_TRUE(start_.write_to(file_));
        // A new Global for each case keeps the changes from adding up. The observer registered in
        // SetUp goes with the old one, so it is registered again below; without that, observed_
        // would stay 0.
        global_ = prefs::Global(start_, file_, look_, queued_.later());
        global_.observe([this] {
            ++observed_;
            on_disk_when_observed_ = prefs::Prefs::load_from(file_);
        });
        // look_ is shared by all the cases, so its records are emptied once the new Global is in
        // place. The counts of one below then cover this update alone.
        look_.themes_used.clear();
        look_.modes_set.clear();
        observed_ = 0;

        auto expected = start_;
        c.expect(expected);
        ASSERT_TRUE(global_.update(c.change()));
        EXPECT_EQ(global_.get(), expected);
        EXPECT_EQ(prefs::Prefs::load_from(file_), expected);
        // The text is compared as well as the parsed record, because two files that are written
        // differently can still load as equal records.
        EXPECT_EQ(varnel_test::read_file(file_), prefs::prefs_text(expected));
        ASSERT_EQ(look_.themes_used.size(), 1u) << "every update applies the theme again";
        EXPECT_EQ(look_.themes_used[0],
                  prefs::variants(varnel_desktop::prefs::themes::family(expected.theme), look_));
        ASSERT_EQ(look_.modes_set.size(), 1u) << "and the mode";
        // The expected mode is worked out with look_, since the system setting takes its mode from
        // the desktop. An update names no window, hence the nullopt below.
        EXPECT_EQ(look_.modes_set[0].mode, prefs::mode_of(expected.appearance, look_));
        EXPECT_EQ(look_.modes_set[0].window, std::nullopt);

        EXPECT_EQ(observed_, 0) << "observers wait for the current UI update to end";
        // run() returns how many queued tasks it ran. One update queues one task, and the
        // observer's count moves from 0 to 1 only here.
        EXPECT_EQ(queued_.run(), 1u);
        EXPECT_EQ(observed_, 1);
        EXPECT_EQ(on_disk_when_observed_, expected) << "the file is complete before an observer acts";
    }
}

// An explicit mode wins over the desktop's: in the first row dark is applied on a light desktop.
// Both "system" and "auto" follow the desktop. A family with an unknown id, such as "Purple" with
// a capital, gets the Varnel themes. A theme missing from the registry comes out as nullopt and
// its partner is still used, as with ocean lacking "Ocean Light".
TEST_F(Updates, TheModeAndTheThemeFamilyReachTheToolkit) {
    struct Case {
        const char* chosen_mode;
        const char* family;
        Mode desktop;
        std::vector<std::string> missing_from_registry;
        Mode applied;
        Variants themes;
    };
    const Case cases[] = {
        {"dark", "varnel", Mode::light, {}, Mode::dark, {"Varnel Light", "Varnel Dark"}},
        {"light", "ocean", Mode::dark, {}, Mode::light, {"Ocean Light", "Ocean Dark"}},
        {"system", "grove", Mode::dark, {}, Mode::dark, {"Grove Light", "Grove Dark"}},
        {"auto",
         "high-contrast",
         Mode::light,
         {},
         Mode::light,
         {"High contrast Light", "High contrast Dark"}},
        {"dark", "Purple", Mode::light, {}, Mode::dark, {"Varnel Light", "Varnel Dark"}},
        {"dark", "ocean", Mode::light, {"Ocean Light"}, Mode::dark, {std::nullopt, "Ocean Dark"}},
        {"light",
         "grove",
         Mode::light,
         {"Grove Light", "Grove Dark"},
         Mode::light,
         {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chosen_mode) + " / " + c.family);
        // The desktop's mode and the registry differ by case, so each gets its own look, prepared
        // before the Global is built on it.
        varnel_test::RecordingLook look;
        look.desktop = c.desktop;
        for (const auto& name : c.missing_from_registry) {
            look.registry.erase(name);
        }
        prefs::Global global(start_, file_, look, queued_.later());
        ASSERT_TRUE(global.update(prefs::changes::mode(c.chosen_mode)));
        ASSERT_TRUE(global.update(prefs::changes::theme(c.family)));
        // Falling back to another family affects only what is applied. For "Purple" the file keeps
        // "Purple" although the Varnel themes are in use.
        EXPECT_EQ(prefs::Prefs::load_from(file_).theme, c.family) << "the id is saved as chosen";
        ASSERT_FALSE(look.modes_set.empty());
        // Both updates apply the mode and the themes, so the last entry of each list is the one
        // that reflects the two choices together.
        EXPECT_EQ(look.modes_set.back().mode, c.applied);
        EXPECT_EQ(look.themes_used.back(), c.themes);
    }
}

TEST_F(Updates, FollowingTheDesktopsAppearanceHandsTheWindowAlong) {
    ASSERT_TRUE(global_.update(prefs::changes::mode("system")));
    // Changing the fake's mode after the update stands for the desktop switching while the app
    // runs. apply_appearance has to ask for the mode again and pass on the window it was given.
    look_.desktop = Mode::dark;
    global_.apply_appearance(prefs::WindowId{42});
    const varnel_test::RecordingLook::ModeSet followed{Mode::dark, prefs::WindowId{42}};
    EXPECT_EQ(look_.modes_set.back(), followed);
    // apply_appearance changes no preference, so the single task comes from the update above.
    EXPECT_EQ(queued_.run(), 1u) << "only the update queues the observers";
}

TEST_F(Updates, AWindowFrameIsSavedOnlyWhenItMoved) {
    const prefs::SavedWindow frame{10.0F, 20.0F, 1200.0F, 800.0F, "4C4C4544-0042-3510-8052-B4C04F384D32"};
    struct Step {
        const char* what;
        prefs::SavedWindow frame;
        bool written;
    };
    // Returns an edited copy, so frame itself stays the reference for the later steps.
    auto moved = [&](auto edit) {
        auto f = frame;
        edit(f);
        return f;
    };
    // The steps build on each other: each frame is compared with the one stored by the step
    // before, so their order matters. nextafter gives the closest float above 1200, about 0.0001
    // more, and that still counts as moved: the comparison is exact, with no tolerance.
    const Step steps[] = {
        {"no frame stored yet", frame, true},
        {"the same frame", frame, false},
        {"a width a float apart", moved([](auto& f) { f.width = std::nextafter(1200.0F, 2000.0F); }), true},
        {"back again", frame, true},
        {"no display", moved([](auto& f) { f.display.reset(); }), true},
        {"still no display", moved([](auto& f) { f.display.reset(); }), false},
        {"another display", moved([](auto& f) { f.display = "other"; }), true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // With the file deleted first, its existence after the call shows whether this step wrote
        // it.
        fs::remove(file_);
        look_.modes_set.clear();
        // A frame that didn't move is a success too, even though nothing is written.
        ASSERT_TRUE(global_.save_window(step.frame));
        EXPECT_EQ(global_.get().window, step.frame);
        EXPECT_EQ(fs::exists(file_), step.written);
        if (step.written) {
            EXPECT_EQ(prefs::Prefs::load_from(file_).window, step.frame);
        }
        EXPECT_TRUE(look_.modes_set.empty()) << "a frame doesn't apply the appearance again";
        EXPECT_EQ(queued_.run(), 1u) << "the observers run also when nothing was saved";
    }
}

// The app tells the agent to read the file again from such an observer, so it must run after every update,
// also one that changed nothing, and only once the file is complete.
TEST_F(Updates, ObserversRunAfterEveryUpdateAlsoOneThatChangedNothing) {
    int told = 0;
    // This observer joins the one from SetUp. run() still reports 4 for four updates, so one
    // queued task serves both observers.
    global_.observe([&] { ++told; });
    ASSERT_TRUE(global_.update(prefs::changes::share_usage(true)));
    // The stored account is mac-1, so this sign-out changes nothing. The second save_window below
    // repeats its frame and changes nothing either, yet both must be heard.
    ASSERT_TRUE(global_.update(prefs::changes::signed_out("someone-else")));
    ASSERT_TRUE(global_.save_window(prefs::SavedWindow{1, 2, 3, 4, std::nullopt}));
    ASSERT_TRUE(global_.save_window(prefs::SavedWindow{1, 2, 3, 4, std::nullopt}));
    EXPECT_EQ(told, 0) << "not before the current UI update is over";
    EXPECT_EQ(queued_.run(), 4u);
    EXPECT_EQ(told, 4);
}

TEST_F(Updates, AFailedSaveIsShownAndTheSettingGoesBackToWhatTheFileHolds) {
    // The temporary file can't be made: a folder stands in its place.
    fs::create_directories(dir_.path() / "Varnel" / "preferences.json.tmp");
    // The failure comes while making the temporary file, before the real one is touched, so its
    // text must be the same afterwards.
    const std::string before = varnel_test::read_file(file_);

    const auto saved = global_.update(prefs::changes::relay_enabled(true));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Your settings couldn't be saved (Is a directory), so the change was undone.");
    EXPECT_FALSE(global_.get().relay_enabled) << "the agent keeps the relay off, and so does the window";
    EXPECT_EQ(global_.get(), start_);
    EXPECT_EQ(varnel_test::read_file(file_), before);
    // The one recorded mode and the purple themes belong to the restored record.
    ASSERT_EQ(look_.modes_set.size(), 1u) << "the appearance is applied as the file has it";
    EXPECT_EQ(look_.themes_used.back(), (Variants{"Purple Light", "Purple Dark"}));
    EXPECT_EQ(queued_.run(), 1u) << "the observers hear of the undone change too";

    // Saving a frame fails in the same way and is undone too: no window was stored before, so none
    // is stored now.
    const auto frame = global_.save_window(prefs::SavedWindow{1, 2, 3, 4, std::nullopt});
    ASSERT_FALSE(frame);
    EXPECT_EQ(global_.get().window, std::nullopt);

    // With the folder gone the same Global saves again, so an earlier failure doesn't block later
    // updates.
    fs::remove(dir_.path() / "Varnel" / "preferences.json.tmp");
    ASSERT_TRUE(global_.update(prefs::changes::relay_enabled(true)));
    EXPECT_TRUE(prefs::Prefs::load_from(file_).relay_enabled);
}

// The fixture always has a file, so this test builds its own Global with no path. The update is
// refused with its own message, and the record stays at the defaults instead of keeping the theme
// for the session.
TEST(UpdatesWithoutAHomeFolder, SaveNothingAndKeepTheDefaults) {
    varnel_test::RecordingLook look;
    varnel_test::Queued queued;
    prefs::Global global(prefs::Prefs(), std::nullopt, look, queued.later());
    const auto saved = global.update(prefs::changes::theme("ocean"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "Your settings couldn't be saved (no home folder was found), so the change was undone.");
    EXPECT_EQ(global.get(), prefs::Prefs());
}

TEST(SignedOutSettings, ForgetOnlyThisComputersAccount) {
    struct Case {
        std::optional<std::string> stored;
        const char* signed_out;
        bool forgotten;
    };
    // Ids must match exactly: a trailing space or an empty id forgets nothing. With no account
    // stored, a sign-out also leaves the relay switch alone.
    const Case cases[] = {
        {"mac-1", "mac-1", true}, {"mac-1", "mac-2", false},      {"mac-1", "mac-1 ", false},
        {"mac-1", "", false},     {std::nullopt, "mac-1", false},
    };
    for (const auto& c : cases) {
        prefs::Prefs p;
        // Switched on here so that a matching sign-out can be seen to turn it off along with
        // forgetting the account.
        p.relay_enabled = true;
        if (c.stored) {
            p.relay_account = account(*c.stored);
        }
        const auto before = p;
        prefs::signed_out_settings(p, c.signed_out);
        if (c.forgotten) {
            EXPECT_EQ(p.relay_account, std::nullopt);
            EXPECT_FALSE(p.relay_enabled);
        } else {
            EXPECT_EQ(p, before) << c.signed_out;
        }
    }
}

} // namespace
