#pragma once
// The choice of the agent and the model that captures are handed to, saved on the local server as soon as it
// is made. Two forms:
// - the compact one, in the composer: the two selects in a row and a failure under them; it follows the
//   open thread (`set_scope`), so it edits that thread's own choice, or the default for new threads when
//   none is open;
// - the full one, for Settings: always the default for new threads, with labels, "Refresh" and the lines
//   that explain the choice (the chosen agent's detail while it does not answer, the automatic choice and
//   what each agent it tries needs).
// Both load the settings at once, again every 20 s while no request is in flight, and after each scope
// change. The requests run in the background; a result is applied only while this picker lives and only if
// no newer request started since (model/agents/picker_state.hpp).
//
// Usage:
//     auto* picker = AgentPicker::compact(server, {}, composer);
//     picker->set_scope(open_thread_id);     // while drawing; cheap when it did not change
//     picker->load();                        // when Settings closes

#include "api/agent_settings.hpp"
#include "view/link/server_link.hpp"
#include "view/model/agents/picker_state.hpp"

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace varnel_desktop::view::agents {

class ChoiceSelect;

struct PickerOptions {
    // How often the settings are loaded again.
    std::chrono::milliseconds reload{20000};
};

class AgentPicker final : public QWidget {
    Q_OBJECT

public:
    static AgentPicker* full(link::ServerLink server, PickerOptions options = {}, QWidget* parent = nullptr);
    static AgentPicker* compact(link::ServerLink server, PickerOptions options = {},
                                QWidget* parent = nullptr);

    // The thread whose choice is shown and edited; none: the default for new threads.
    void set_scope(std::optional<std::string> conversation);
    void load();
    void save(api::AgentSelection selection);

    // Where captures of new threads go; none while a thread is the scope or before the first load.
    std::optional<model::state::NewThreads> new_threads() const { return state_.new_threads(); }
    const model::agents::PickerState& state() const { return state_; }
    bool is_compact() const { return compact_; }
    ChoiceSelect& agent_select() const { return *agent_select_; }
    ChoiceSelect& model_select() const { return *model_select_; }

private:
    AgentPicker(link::ServerLink server, bool compact, PickerOptions options, QWidget* parent);

    void build_compact();
    void build_full();
    QLabel* small_line(const QString& id, QWidget* parent, bool muted);
    void redraw();
    void show_explanation();

    link::ServerLink server_;
    const bool compact_;
    model::agents::PickerState state_;
    QTimer reload_;
    ChoiceSelect* agent_select_ = nullptr;
    ChoiceSelect* model_select_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* automatic_ = nullptr;
    QVBoxLayout* needs_ = nullptr;
    QLabel* error_ = nullptr;
};

} // namespace varnel_desktop::view::agents
