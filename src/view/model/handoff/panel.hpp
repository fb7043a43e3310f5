#pragma once
// The review drawer's state for one thread, without a widget: the draft it shows, the user's title, brief
// and project, the launch it sends (once, or again unchanged as a retry), the Markdown copy and the queue
// of the target to remember. Every method runs on the UI thread; the requests themselves are the caller's:
// a `start_…` call says what to send (or refuses, doing nothing), and the matching `finish_…` call applies
// what came back.
//
//     if (panel.start_load()) panel.finish_load(draft_answer(api::load_handoff(base, panel.path())));
//     if (auto launch = panel.start_submit()) panel.finish_launch(launch_answer(api::launch_handoff(…)));
//
// The T3 connection manager runs the same way: each redraw starts with `sync_connections` and then `sync`;
// a change is `start_change`, its request, then `finish_change`, which asks for the draft reload after it.
//
//     if (auto change = panel.start_change(action)) panel.finish_change(action, change_answer(action, …));

#include "view/model/handoff/answer.hpp"
#include "view/model/handoff/choice.hpp"
#include "view/model/handoff/connections/connection_answer.hpp"
#include "view/model/handoff/connections/connections.hpp"
#include "view/model/handoff/launch_request.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::view::model::handoff {

using Draft = records::HandoffDraft;
using records::InteractionMode;

using connections::copy_markdown_target;
inline constexpr std::string_view retry_note =
    "The request may already have reached T3. Retry checks the same task; it does not start a second one.";

// What a finished connection change asks of the caller next: the draft to reload (which reloads the list),
// and the target to remember when one may be POSTed now.
struct ChangeFollowUp {
    bool reload = false;
    std::optional<std::string> remember;
};

// A launch to send: its body to POST, and the target to remember first when one is chosen.
struct Launch {
    std::string body;
    std::optional<std::string> remember;
};

// The clipboard text of the Markdown copy, and the remember request to send with it, if one may go now.
struct Copy {
    std::string text;
    std::optional<std::string> remember;
};

class Panel {
public:
    Panel(std::string conversation_id, std::string server_url);

    [[nodiscard]] const std::string& conversation_id() const { return conversation_id_; }
    [[nodiscard]] const std::string& server_url() const { return server_url_; }
    // The path of the thread's handoff, its id encoded.
    [[nodiscard]] std::string path() const;

    // The inputs, as the user edits them. A title or brief change clears `copied`.
    void set_title(std::string text);
    void set_brief(std::string text);
    void select_project(std::optional<std::string> project_id);
    [[nodiscard]] const std::string& title() const { return title_; }
    [[nodiscard]] const std::string& brief() const { return brief_; }
    [[nodiscard]] const std::optional<std::string>& selected_project() const {
        return project_select_.selected();
    }

    [[nodiscard]] connections::Connections& connections() { return connections_; }
    [[nodiscard]] const connections::Connections& connections() const { return connections_; }
    [[nodiscard]] const Select& project_select() const { return project_select_; }

    // The connection list is loaded each time a draft load ends, whatever its outcome, and so after every
    // change. False, doing nothing, while a list load or a change runs.
    [[nodiscard]] bool start_load_connections();
    void finish_load_connections(std::expected<connections::Listing, std::string> loaded);
    // The request of a change, once the form passes its checks; none when nothing may be sent (a failed
    // check puts its text into the manager's error line). The pairing code is emptied whatever follows.
    [[nodiscard]] std::optional<connections::ConnectionChange>
    start_change(connections::ConnectionAction action);
    [[nodiscard]] ChangeFollowUp
    finish_change(connections::ConnectionAction action,
                  std::expected<std::optional<connections::Connection>, std::string> outcome);
    // Opens the form, for adding (true) or for managing the selected connection (false).
    void manage_connections(bool adding);
    void ask_remove();
    void keep_connection();
    void hide_connection_form();
    // At the start of every redraw, before `sync`: rebuilds the target choices, makes the initial choice and
    // takes up the user's pick; gives the target to remember when one may be POSTed now.
    [[nodiscard]] std::optional<std::string> sync_connections();

    // False, doing nothing, while a load, a launch or a connection change runs.
    [[nodiscard]] bool start_load();
    void finish_load(std::expected<Draft, std::string> loaded);
    // At the start of a redraw: puts the draft's or the attempt's title and brief into the inputs when they
    // are to be filled; the user's own edits stay otherwise.
    void sync();

    // None when nothing may be sent now, or when the launch fails a check (its text is then the error line).
    [[nodiscard]] std::optional<Launch> start_submit();
    void finish_launch(LaunchOutcome outcome);

    // None while no draft is loaded, or a load or a launch runs.
    [[nodiscard]] std::optional<Copy> copy_markdown();

    // The target to POST now; none when one is in flight (this one then waits, replacing any other).
    [[nodiscard]] std::optional<std::string> remember_target(std::string target_id);
    // The waiting target to POST next, the finished one's outcome then dropped.
    [[nodiscard]] std::optional<std::string> finish_remember(std::expected<void, std::string> outcome);

    [[nodiscard]] bool selected_project_ready(std::string_view project_id) const;

    void show_error(std::string text);
    // The drawer scrolls its fields to the top once for each error shown, then calls this.
    [[nodiscard]] bool take_scroll_to_top();

    [[nodiscard]] const std::optional<Draft>& draft() const { return draft_; }
    [[nodiscard]] const std::optional<Attempt>& attempt() const { return attempt_; }
    [[nodiscard]] const std::optional<std::string>& error_text() const { return error_text_; }
    [[nodiscard]] const std::optional<std::string>& source_revision() const { return source_revision_; }
    [[nodiscard]] const std::optional<InteractionMode>& interaction_mode() const { return interaction_mode_; }
    [[nodiscard]] bool copied() const { return copied_; }
    [[nodiscard]] bool draft_loading() const { return draft_loading_; }
    [[nodiscard]] bool submitting() const { return submitting_; }
    [[nodiscard]] bool sync_pending() const { return sync_pending_; }

private:
    [[nodiscard]] bool edited_since_load() const;
    [[nodiscard]] std::vector<Choice> target_choices() const;
    [[nodiscard]] std::optional<std::string> project_connection() const;
    void settle_initial_target();
    [[nodiscard]] std::optional<std::string> adopt_pick();
    void rebuild_projects();
    [[nodiscard]] std::vector<Choice> project_choices() const;
    [[nodiscard]] std::optional<std::string> preferred_project(const std::vector<Choice>& choices) const;
    [[nodiscard]] std::expected<Attempt, std::string> first_attempt() const;

    std::string conversation_id_;
    std::string server_url_;
    connections::Connections connections_;
    Select project_select_;
    bool project_defaults_applied_ = false;
    std::optional<Draft> draft_;
    std::optional<std::string> source_revision_;
    std::optional<std::string> error_text_;
    std::optional<Attempt> attempt_;
    bool scroll_to_top_ = false;
    std::string title_;
    std::string brief_;
    bool copied_ = false;
    bool draft_loading_ = false;
    bool submitting_ = false;
    bool sync_pending_ = false;
    bool fill_inputs_ = true;
    std::optional<InteractionMode> interaction_mode_;
};

// "# {title}\n\n{brief}\n": the title trimmed, each carriage return and line feed in it a space; the brief
// trimmed.
[[nodiscard]] std::string markdown(std::string_view title, std::string_view brief);

} // namespace varnel_desktop::view::model::handoff
