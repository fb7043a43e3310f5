/*
 * Checks the agent and model selects from loaded settings to saved choice. sync_selects builds
 * both lists from the stored settings, and agent_chosen and model_chosen turn a pick into a
 * selection to save, or into nothing when it cannot be chosen. PickerState guards the requests: a
 * start call hands out a ticket or refuses, and the matching finish call takes that ticket and
 * returns whether the answer was applied. Its dirty flag asks for the selects to be rebuilt, so it
 * is also set when a pick is turned down. The explanation and the line about new threads are
 * derived from the same state.
 */
#include "view/model/agents/choice.hpp"
#include "view/model/agents/explanation.hpp"
#include "view/model/agents/picker_state.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace varnel_desktop::view::model::agents {
namespace {

// Hermes down, Claude Code with a default of its own naming, Codex with two models; Claude Code kept.
api::AgentSettings sample() {
    // The first pair is the stored selection, agent then model, and the false after it says that
    // the choice was not automatic. An empty model id means the agent's own default. Claude Code
    // lists that id with its own label and Codex does not list it, so both ways of naming the
    // default are covered.
    return {{"claude", ""},
            false,
            {{"hermes", "Hermes", false, "Hermes isn't running on this computer.", {}},
             {"claude", "Claude Code", true, "", {{"", "Agent default (claude-x)"}, {"opus", "Opus"}}},
             {"codex", "Codex", true, "", {{"gpt-5", "GPT-5"}, {"gpt-5-mini", "GPT-5 mini"}}}},
            "Changing agent or model starts a new native session."};
}

// Each call changes a fresh sample, so one case cannot leak into the next.
api::AgentSettings with(std::function<void(api::AgentSettings&)> change) {
    api::AgentSettings settings = sample();
    change(settings);
    return settings;
}

// Label, a "!" in front when disabled, and a "*" in front of the selected one.
std::vector<std::string> drawn(const Select& select) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < select.entries.size(); ++i) {
        const Choice& entry = select.entries[i];
        // The star goes before the exclamation mark, so a stored but missing model reads "*!gpt-4
        // (unavailable)".
        out.push_back(std::string(select.selected == i ? "*" : "") + (entry.disabled ? "!" : "") +
                      entry.label);
    }
    return out;
}

TEST(AgentPickerSelects, AreRebuiltFromTheStoredChoice) {
    struct Case {
        const char* name;
        std::optional<api::AgentSettings> settings;
        std::vector<std::string> agents;
        std::vector<std::string> models;
    };
    const std::vector<std::string> three = {"!Hermes (unavailable)", "Claude Code", "Codex"};
    // A stored choice stays visible even when it cannot be picked. With codex and gpt-4 stored,
    // the model list is the added default, the two offered models and then gpt-4 as a disabled,
    // selected fourth entry. An agent missing from the list is appended in the same way under its
    // id, while a listed agent that is down keeps its place. "Agent default" is added in front
    // unless the agent lists an empty model id itself. Without settings both selects are empty.
    const Case cases[] = {
        {"the agent's own default is named by it and not listed twice",
         sample(),
         {"!Hermes (unavailable)", "*Claude Code", "Codex"},
         {"*Agent default (claude-x)", "Opus"}},
        {"a model of the agent",
         with([](auto& s) {
             s.selection = {"codex", "gpt-5-mini"};
         }),
         {"!Hermes (unavailable)", "Claude Code", "*Codex"},
         {"Agent default", "GPT-5", "*GPT-5 mini"}},
        {"a model the agent no longer offers stays, disabled",
         with([](auto& s) {
             s.selection = {"codex", "gpt-4"};
         }),
         {"!Hermes (unavailable)", "Claude Code", "*Codex"},
         {"Agent default", "GPT-5", "GPT-5 mini", "*!gpt-4 (unavailable)"}},
        {"no agent connected",
         with([](auto& s) {
             s.selection = {"none", ""}, s.automatic = true;
         }),
         {"!Hermes (unavailable)", "Claude Code", "Codex", "*!No agent connected"},
         {"*Agent default"}},
        {"an agent the list lacks",
         with([](auto& s) {
             s.selection = {"pi", "big"};
         }),
         {"!Hermes (unavailable)", "Claude Code", "Codex", "*!pi (unavailable)"},
         {"Agent default", "*!big (unavailable)"}},
        {"the stored agent is down",
         with([](auto& s) {
             s.selection = {"hermes", ""};
         }),
         {"*!Hermes (unavailable)", "Claude Code", "Codex"},
         {"*Agent default"}},
        {"nothing loaded", std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        const Selects selects = sync_selects(c.settings);
        EXPECT_EQ(drawn(selects.agent), c.agents) << c.name;
        EXPECT_EQ(drawn(selects.model), c.models) << c.name;
    }
}

TEST(AgentPickerSelects, TheModelSearchIgnoresCaseAnywhereInTheLabel) {
    struct Case {
        const char* label;
        const char* query;
        bool matches;
    };
    // The label must contain the query, not the other way round: "GPT-5" does not match the longer
    // "gpt-5 mini". Case is ignored beyond ASCII too, as the accented and Greek labels show, and
    // an empty query matches.
    const Case cases[] = {
        {"GPT-5 mini", "MINI", true},    {"GPT-5 mini", "t-5 M", true}, {"Claude Opus", "", true},
        {"ÉCLAIR fast", "éclair", true}, {"ΣΟΦΙΑ", "σοφια", true},      {"Opus", "sonnet", false},
        {"GPT-5", "gpt-5 mini", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((Choice{"x", c.label, false}.matches(c.query)), c.matches) << c.label << " / " << c.query;
    }
}

TEST(AgentPickerSelects, OnlyWhatCanBeChosenIsSaved) {
    using Saved = std::optional<api::AgentSelection>;
    const auto stored = std::optional(sample());
    // The model is reset with the agent, because a model id belongs to one agent's list and would
    // mean nothing to another.
    EXPECT_EQ(agent_chosen(stored, "codex"), (Saved{{"codex", ""}})) << "a new agent starts on its default";
    EXPECT_EQ(agent_chosen(stored, "claude"), (Saved{{"claude", ""}}));
    EXPECT_EQ(agent_chosen(stored, "hermes"), Saved{}) << "unavailable";
    EXPECT_EQ(agent_chosen(stored, "none"), Saved{});
    EXPECT_EQ(agent_chosen(std::nullopt, "codex"), Saved{});

    // A model pick keeps the stored agent and replaces only the model, so the id is looked up in
    // that agent's list.
    EXPECT_EQ(model_chosen(stored, "opus"), (Saved{{"claude", "opus"}}));
    EXPECT_EQ(model_chosen(stored, ""), (Saved{{"claude", ""}}));
    EXPECT_EQ(model_chosen(stored, "gpt-5"), Saved{}) << "another agent's model";
    // The default model is refused too while the agent is down, although it needs no entry in the
    // model list.
    const auto down = std::optional(with([](auto& s) { s.selection = {"hermes", ""}; }));
    EXPECT_EQ(model_chosen(down, ""), Saved{}) << "the stored agent does not answer";
    // The stale model is shown as selected in the list, yet picking it again must not send it back
    // to the server.
    const auto stale = std::optional(with([](auto& s) { s.selection = {"codex", "gpt-4"}; }));
    EXPECT_EQ(model_chosen(stale, "gpt-4"), Saved{}) << "no longer offered";
}

// Starts each test from one finished load: the sample is stored, nothing is running and the
// generation is 1. Tests then start requests and finish them in the order they want to examine.
class PickerRequests : public ::testing::Test {
protected:
    // A picker whose first load brought the sample.
    PickerRequests() {
        const auto first = state_.start_load();
        // An expectation, because the ASSERT macros return from the function and cannot be used in
        // a constructor.
        EXPECT_TRUE(first);
        EXPECT_TRUE(state_.finish_load(*first, sample()));
        // Cleared so that a later true value comes from the test's own steps and not from this
        // first load.
        state_.dirty = false;
    }
    PickerState state_;
};

TEST_F(PickerRequests, OnlyTheLatestLoadIsApplied) {
    const auto first = state_.start_load();
    // A second load may start while the first is still out; it makes the first ticket stale.
    const auto second = state_.start_load();
    ASSERT_TRUE(first && second);
    // The stale answer carries another agent, so applying it by mistake would show in the
    // selection checked below.
    EXPECT_FALSE(state_.finish_load(*first, with([](auto& s) { s.selection = {"codex", ""}; })));
    EXPECT_TRUE(state_.busy) << "busy until the latest answers";
    EXPECT_EQ(state_.settings->selection.agent, "claude");
    EXPECT_TRUE(state_.finish_load(*second, sample()));
    EXPECT_FALSE(state_.busy);
    EXPECT_FALSE(state_.dirty) << "equal settings leave the selects alone";
}

TEST_F(PickerRequests, AFailedLoadKeepsTheLastGoodSettingsUnderItsText) {
    const auto load = state_.start_load();
    // True here means that the answer was the current one and was taken in, not that the load
    // succeeded.
    EXPECT_TRUE(state_.finish_load(*load, std::unexpected("Agent settings unavailable: http status: 503")));
    EXPECT_EQ(state_.error, "Agent settings unavailable: http status: 503");
    EXPECT_EQ(state_.settings, sample());
    const auto again = state_.start_load();
    // The first agent is Hermes, down in the sample. One changed flag makes the new settings
    // unequal to the stored ones, which is what marks the selects for rebuilding.
    EXPECT_TRUE(state_.finish_load(*again, with([](auto& s) { s.agents[0].available = true; })));
    EXPECT_EQ(state_.error, std::nullopt);
    EXPECT_TRUE(state_.dirty) << "an agent came up";
}

TEST_F(PickerRequests, ASaveRefusesLoadsAndFurtherSavesUntilItAnswers) {
    const auto save = state_.start_save({"codex", ""});
    ASSERT_TRUE(save);
    EXPECT_TRUE(state_.busy && state_.saving && state_.dirty);
    EXPECT_FALSE(state_.agent_select_enabled());
    EXPECT_FALSE(state_.model_select_enabled());
    // Refused rather than queued: the caller gets no ticket and must not send a request.
    EXPECT_EQ(state_.start_load(), std::nullopt);
    // Cleared to show that the refused second save sets it again, so that the selects go back to
    // the stored choice and drop the pick that was not accepted.
    state_.dirty = false;
    EXPECT_EQ(state_.start_save({"claude", "opus"}), std::nullopt);
    EXPECT_TRUE(state_.dirty);
    EXPECT_EQ(state_.settings->selection.agent, "claude") << "the selects show the stored choice meanwhile";
    // The empty last argument is the successful result. Only now does the chosen selection replace
    // the stored one.
    EXPECT_TRUE(state_.finish_save(*save, {"codex", ""}, {}));
    EXPECT_FALSE(state_.busy || state_.saving);
    EXPECT_EQ(state_.settings->selection, (api::AgentSelection{"codex", ""}));
}

TEST_F(PickerRequests, WhatIsKeptAlreadyIsNotSentAgainButAnAutomaticChoiceIs) {
    EXPECT_EQ(state_.start_save({"claude", ""}), std::nullopt);
    EXPECT_TRUE(state_.dirty);
    // Still the generation of the fixture's load: a save that is not sent uses up no ticket.
    EXPECT_EQ(state_.generation, 1u);

    // The pair sent is the same as above. Only the automatic flag differs, so the comparison with
    // the stored choice has to take it into account.
    state_.settings->automatic = true;
    const auto save = state_.start_save({"claude", ""});
    ASSERT_TRUE(save) << "it turns the automatic choice into a kept one";
    EXPECT_TRUE(state_.finish_save(*save, {"claude", ""}, {}));
    EXPECT_FALSE(state_.settings->automatic);
}

TEST_F(PickerRequests, ARefusedSaveReturnsToTheStoredChoiceWithItsText) {
    // The failed load leaves an error text behind, which gives the save something to clear.
    const auto load = state_.start_load();
    EXPECT_TRUE(state_.finish_load(*load, std::unexpected("Agent settings unavailable: timeout")));
    const auto save = state_.start_save({"codex", "gpt-5"});
    EXPECT_EQ(state_.error, std::nullopt) << "cleared as the save starts";
    state_.dirty = false;
    EXPECT_TRUE(
        state_.finish_save(*save, {"codex", "gpt-5"}, std::unexpected("Could not save agent selection")));
    EXPECT_EQ(state_.error, "Could not save agent selection");
    // The selection is written only on success, so a refused save needs no rollback of the
    // settings, just a rebuild of the selects.
    EXPECT_EQ(state_.settings->selection, (api::AgentSelection{"claude", ""}));
    EXPECT_TRUE(state_.dirty);
}

TEST_F(PickerRequests, ALoadInFlightNeverUndoesAChangeMadeAfterItStarted) {
    // A save may start while a load is out, though a load may not start during a save. The save
    // takes the newer ticket, so the load's answer, read before the change, is dropped and cannot
    // put the old agent back.
    const auto reload = state_.start_load();
    const auto first = state_.start_save({"codex", ""});
    ASSERT_TRUE(reload && first);
    EXPECT_FALSE(state_.finish_load(*reload, sample())) << "it started before the change";
    EXPECT_TRUE(state_.finish_save(*first, {"codex", ""}, {}));
    const auto second = state_.start_save({"codex", "gpt-5"});
    ASSERT_TRUE(second);
    // The second save is still running, so a repeated answer to the first must not end it or
    // overwrite its selection.
    EXPECT_FALSE(state_.finish_save(*first, {"codex", ""}, {})) << "an answer comes once per generation";
    EXPECT_TRUE(state_.finish_save(*second, {"codex", "gpt-5"}, {}));
    EXPECT_EQ(state_.settings->selection, (api::AgentSelection{"codex", "gpt-5"}));
}

TEST_F(PickerRequests, AnotherScopeDropsTheSettingsAndTheOldScopesAnswers) {
    const auto old_load = state_.start_load();
    state_.error = "kept";
    // The fixture's picker has no conversation, which is the same scope as std::nullopt. A false
    // return tells the caller that nothing was dropped and no new load is needed.
    EXPECT_FALSE(state_.set_scope(std::nullopt)) << "the same scope costs nothing";
    EXPECT_TRUE(state_.set_scope("c1"));
    // The old settings go at once, before a new load answers, so that one scope's choice is not
    // shown for another.
    EXPECT_EQ(state_.settings, std::nullopt);
    EXPECT_TRUE(state_.dirty);
    const auto first = state_.start_load();
    EXPECT_TRUE(state_.set_scope("c2"));
    const auto second = state_.start_load();
    // Two tickets are stale here, one from each scope left behind. Neither may fill the empty
    // settings or clear the error, even though nothing else has been loaded yet.
    EXPECT_FALSE(state_.finish_load(*old_load, sample()));
    EXPECT_FALSE(state_.finish_load(*first, with([](auto& s) { s.selection = {"codex", ""}; })));
    EXPECT_EQ(state_.error, "kept") << "until the next successful load";
    EXPECT_TRUE(state_.finish_load(*second, sample()));
    EXPECT_EQ(state_.settings->selection.agent, "claude");
    EXPECT_EQ(state_.error, std::nullopt);
}

TEST(PickerState, SaysWhereNewThreadsGo) {
    struct Case {
        const char* name;
        std::optional<api::AgentSettings> settings;
        std::optional<std::string> conversation;
        std::optional<state::NewThreads> to;
        std::string line;
    };
    // A present but empty NewThreads means that no agent is connected, while std::nullopt means
    // that there is nothing to say: the picker belongs to one thread, or no settings are loaded.
    // An agent missing from the list is named by its id and counts as not answering.
    const Case cases[] = {
        {"answering", sample(), std::nullopt, state::NewThreads{"Claude Code", true},
         "Captures go to Claude Code."},
        {"down", with([](auto& s) {
             s.selection = {"hermes", ""};
         }),
         std::nullopt, state::NewThreads{"Hermes", false},
         "Captures go to Hermes, which isn't answering right now."},
        {"none", with([](auto& s) {
             s.selection = {"none", ""};
         }),
         std::nullopt, state::NewThreads{}, "No agent connected yet. Captures are saved until one is."},
        {"unlisted", with([](auto& s) {
             s.selection = {"pi", ""};
         }),
         std::nullopt, state::NewThreads{"pi", false}, "Captures go to pi, which isn't answering right now."},
        {"a thread is the scope", sample(), "c1", std::nullopt, ""},
        {"nothing loaded", std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        PickerState picker;
        picker.settings = c.settings;
        picker.conversation = c.conversation;
        EXPECT_EQ(picker.new_threads(), c.to) << c.name;
        if (c.to) {
            EXPECT_EQ(c.to->line(), c.line) << c.name;
        }
    }
}

TEST(PickerState, TheSelectsSayWhetherTheyAreStillChecking) {
    PickerState picker;
    // Without settings the text depends on whether a request is running: idle gives "Unavailable",
    // a load in flight gives the checking text.
    EXPECT_EQ(picker.placeholder(), "Unavailable");
    const auto load = picker.start_load();
    EXPECT_EQ(picker.placeholder(), "Checking\u2026");
    EXPECT_FALSE(picker.agent_select_enabled());
    EXPECT_TRUE(picker.finish_load(*load, with([](auto& s) { s.selection = {"hermes", ""}; })));
    // The agent select stays usable when the stored agent is down, because choosing another agent
    // is the way out.
    EXPECT_TRUE(picker.agent_select_enabled());
    EXPECT_FALSE(picker.model_select_enabled()) << "the stored agent does not answer";
}

TEST(PickerExplanation, TellsWhatTheChoiceAppliesToAndWhyItWasMade) {
    // The names are those of the sample's three agents in list order. The Echo agent added in one
    // case below must not appear among them.
    const std::string nobody =
        "No agent connected yet. Varnel uses the first of these that answers: Hermes, Claude Code, Codex. "
        "Captures are saved until then, and sent once one does.";
    struct Case {
        const char* name;
        api::AgentSettings settings;
        std::optional<std::string> conversation;
        Explanation lines;
    };
    const std::string note = "Default for new threads. Existing threads keep their selection.";
    // The four parts are what the choice applies to, why the kept agent does not answer, how an
    // automatic choice was made, and one line for each agent that needs something done. With a
    // conversation as scope the first part is the server's own note from the settings, otherwise
    // the fixed text for new threads.
    const Case cases[] = {
        {"kept", sample(), std::nullopt, {note, std::nullopt, std::nullopt, {}}},
        {"a thread's choice",
         sample(),
         "c1",
         {"Changing agent or model starts a new native session.", std::nullopt, std::nullopt, {}}},
        {"picked automatically",
         with([](auto& s) { s.automatic = true; }),
         std::nullopt,
         {note,
          std::nullopt,
          "Picked automatically: the first of these that answers (Hermes, Claude Code, Codex). Choose one to "
          "keep it.",
          {}}},
        {"nobody answers",
         with([](auto& s) {
             // Hermes and Codex are down with a reason and each get a line. Claude Code, still
             // available and without a detail, gets none, and Echo is left out although it is down
             // and has a detail.
             s.automatic = true;
             s.selection = {"none", ""};
             s.agents[2].available = false;
             s.agents[2].detail = "Sign in to Codex first.";
             s.agents.push_back({"echo", "Echo", false, "test only", {}});
         }),
         std::nullopt,
         {note,
          std::nullopt,
          nobody,
          {"Hermes: Hermes isn't running on this computer.", "Codex: Sign in to Codex first."}}},
        {"the kept agent is down",
         with([](auto& s) {
             s.selection = {"hermes", ""};
         }),
         std::nullopt,
         {note, "Hermes isn't running on this computer.", std::nullopt, {}}},
    };
    for (const Case& c : cases) {
        PickerState picker;
        picker.settings = c.settings;
        picker.conversation = c.conversation;
        EXPECT_EQ(explain(picker), c.lines) << c.name;
    }
    // With nothing loaded all four parts stay empty, even the text about new threads.
    EXPECT_EQ(explain(PickerState{}), Explanation{});
}

} // namespace
} // namespace varnel_desktop::view::model::agents
