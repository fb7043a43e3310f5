#pragma once
// What the agent picker keeps of its requests: the scope it shows (one thread's choice, or the default for
// new threads), the settings last loaded, the last failure, and a generation counter moved by every request
// so that only the latest request's result is ever applied. A save in flight refuses loads and further
// saves; `dirty` asks for the selects to be rebuilt from `settings` before the next drawing.
//
// Usage (the widget sends the requests and brings the results back on the GUI thread):
//     if (const auto started = state.start_load()) send_load(*started);
//     …
//     if (state.finish_load(started, std::move(answer))) redraw();

#include "api/agent_settings.hpp"
#include "api/client.hpp"
#include "view/model/state/new_threads.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace varnel_desktop::view::model::agents {

class PickerState {
public:
    std::optional<std::string> conversation; // none: the default for new threads
    std::optional<api::AgentSettings> settings;
    std::optional<std::string> error;
    std::uint64_t generation = 0;
    bool busy = false;
    bool saving = false;
    bool dirty = true;

    // The generation of the load to send; none while a save is in flight, which decides the next state.
    [[nodiscard]] std::optional<std::uint64_t> start_load();
    // True when the result was applied (its generation is still the latest): ask for a redraw.
    bool finish_load(std::uint64_t started, api::Result<api::AgentSettings> result);

    // The generation of the save to send; none when nothing needs sending (a save is in flight, or the
    // choice is the one kept already), and then only the selects return to the stored choice.
    [[nodiscard]] std::optional<std::uint64_t> start_save(const api::AgentSelection& selection);
    bool finish_save(std::uint64_t started, const api::AgentSelection& saved,
                     const api::Result<void>& result);

    // True when the scope changed: the settings are dropped and a load is due.
    bool set_scope(std::optional<std::string> scope);

    // Where captures of new threads go; none while a thread is the scope or before the first load.
    [[nodiscard]] std::optional<state::NewThreads> new_threads() const;

    // The agent select takes choices once settings are loaded and no save is in flight; the model select
    // also needs the stored agent listed and available.
    [[nodiscard]] bool agent_select_enabled() const;
    [[nodiscard]] bool model_select_enabled() const;
    // What a select with nothing selected shows.
    [[nodiscard]] std::string placeholder() const;
};

} // namespace varnel_desktop::view::model::agents
