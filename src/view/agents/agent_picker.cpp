/*
 * Shows the agent and model selects in one of two layouts and keeps them in step with the settings
 * on the server. Loading and saving take the same path: state_ is asked to start a request, the
 * request runs in the background on copied data, and its answer goes back to state_, which decides
 * whether to redraw. Confirming an entry does not change a select directly; it becomes a selection
 * to save, and redraw then shows what state_ holds. The widgets must exist before the first load,
 * because load redraws before it returns.
 */
#include "view/agents/agent_picker.hpp"

#include "api/agent_settings_calls.hpp"
#include "view/agents/choice_select.hpp"
#include "view/link/background.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/agents/choice.hpp"
#include "view/model/agents/explanation.hpp"
#include "view/pieces/piece_kit.hpp"
#include "view/pieces/wrapped_label.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace varnel_desktop::view::agents {
namespace {

constexpr double small_text = 0.75;

// No filter field, and an empty list size: the select then opens its list at its own width, but at
// least 180 wide, and at most 320 high.
SelectLook agent_look() {
    return {QStringLiteral("agent-select"), QStringLiteral("Agent"), std::nullopt, {}};
}

SelectLook model_look(QSize list) {
    return {QStringLiteral("model-select"), QStringLiteral("Model"), QStringLiteral("Search models\u2026"),
            list};
}

// Moves the select from its first parent into a new column under its title. Width limits that the
// caller sets on the returned widget therefore bound title and select together.
QWidget* labelled(const QString& label, QWidget* select, QWidget* parent) {
    auto* column_widget = new QWidget(parent);
    auto* column = new QVBoxLayout(column_widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* title = new QLabel(label, column_widget);
    title->setProperty("muted", true);
    pieces::set_size(title, small_text);
    column->addWidget(title);
    select->setParent(column_widget);
    column->addWidget(select);
    return column_widget;
}

} // namespace

// The parent owns the returned picker, as with other Qt children; without a parent, the caller has
// to delete it.
AgentPicker* AgentPicker::full(link::ServerLink server, PickerOptions options, QWidget* parent) {
    return new AgentPicker(std::move(server), false, options, parent);
}

AgentPicker* AgentPicker::compact(link::ServerLink server, PickerOptions options, QWidget* parent) {
    return new AgentPicker(std::move(server), true, options, parent);
}

AgentPicker::AgentPicker(link::ServerLink server, bool compact, PickerOptions options, QWidget* parent)
    : QWidget(parent), server_(std::move(server)), compact_(compact) {
    setObjectName(compact_ ? QStringLiteral("agent-picker-compact") : QStringLiteral("agent-picker"));
    if (compact_) {
        build_compact();
    } else {
        build_full();
    }
    connect(agent_select_, &ChoiceSelect::confirmed, this, [this](const QString& value) {
        // The value is looked up in the settings held at this moment, which a reload may have
        // replaced since the list was opened. When agent_chosen returns nothing, no save starts.
        if (auto chosen = model::agents::agent_chosen(state_.settings, value.toStdString())) {
            save(std::move(*chosen));
        }
    });
    connect(model_select_, &ChoiceSelect::confirmed, this, [this](const QString& value) {
        if (auto chosen = model::agents::model_chosen(state_.settings, value.toStdString())) {
            save(std::move(*chosen));
        }
    });
    // A request in flight is left to finish: its result is the fresher one.
    reload_.setInterval(options.reload);
    // A skipped tick needs no making up, since the timer repeats and the next tick tries again.
    connect(&reload_, &QTimer::timeout, this, [this] {
        if (!state_.busy) {
            load();
        }
    });
    reload_.start();
    load();
}

// The line starts hidden and takes no room until redraw or show_explanation has text for it. Plain
// text format keeps characters that look like markup visible as they are.
QLabel* AgentPicker::small_line(const QString& id, QWidget* parent, bool muted) {
    auto* line = new pieces::WrappedLabel({}, parent);
    line->setObjectName(id);
    line->setTextFormat(Qt::PlainText);
    line->setProperty("muted", muted);
    pieces::set_size(line, small_text);
    line->hide();
    return line;
}

// Leaves refresh_, note_, detail_, automatic_ and needs_ null. That is why redraw tests refresh_
// and calls show_explanation only for the full form.
void AgentPicker::build_compact() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    agent_select_ = new ChoiceSelect(agent_look(), this);
    agent_select_->setFixedWidth(125);
    model_select_ = new ChoiceSelect(model_look({400, 300}), this);
    model_select_->setMinimumWidth(110);
    // The select's size hint is its maximum width, so it asks for 240 and can shrink to 110 in a
    // narrow row.
    model_select_->setMaximumWidth(240);
    row->addWidget(agent_select_, 0, Qt::AlignVCenter);
    row->addWidget(model_select_, 1, Qt::AlignVCenter);
    column->addLayout(row);
    // The colour of the full picker's labels.
    error_ = small_line(QStringLiteral("agent-picker-error"), this, true);
    column->addWidget(error_);
}

void AgentPicker::build_full() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    agent_select_ = new ChoiceSelect(agent_look(), this);
    auto* agent_column = labelled(QStringLiteral("Agent"), agent_select_, this);
    agent_column->setFixedWidth(180);
    model_select_ = new ChoiceSelect(model_look({440, 320}), this);
    auto* model_column = labelled(QStringLiteral("Model"), model_select_, this);
    model_column->setMinimumWidth(180);
    model_column->setMaximumWidth(440);
    refresh_ = pieces::button(QStringLiteral("refresh-agents"), QStringLiteral("Refresh"), "", "", this);
    refresh_->setAccessibleName(QStringLiteral("Refresh agents"));
    connect(refresh_, &QPushButton::clicked, this, &AgentPicker::load);
    // Bottom alignment puts the button level with the selects, not with the titles above them.
    row->addWidget(agent_column, 0, Qt::AlignBottom);
    row->addWidget(model_column, 1, Qt::AlignBottom);
    row->addWidget(refresh_, 0, Qt::AlignBottom);
    row->addStretch(0);
    column->addLayout(row);
    note_ = small_line(QStringLiteral("agent-note"), this, true);
    detail_ = small_line(QStringLiteral("agent-detail"), this, false);
    automatic_ = small_line(QStringLiteral("agent-automatic"), this, true);
    column->addWidget(note_);
    column->addWidget(detail_);
    column->addWidget(automatic_);
    // Stays empty here and is refilled by show_explanation. Adding it now fixes its place between
    // the automatic line and the error.
    needs_ = new QVBoxLayout;
    needs_->setSpacing(2);
    column->addLayout(needs_);
    error_ = small_line(QStringLiteral("agent-picker-error"), this, false);
    column->addWidget(error_);
}

void AgentPicker::set_scope(std::optional<std::string> conversation) {
    // The scope has to be in state_ before load runs, because load builds its address from
    // state_.conversation.
    if (state_.set_scope(std::move(conversation))) {
        load();
    }
}

void AgentPicker::load() {
    const auto started = state_.start_load();
    if (!started) {
        return;
    }
    const std::string url = api::agent_settings_url(server_.base(), state_.conversation);
    // The background part gets copies of the address and the token function and does not touch the
    // picker. The token is fetched there, just before the request.
    link::in_background(
        this, [url, token = server_.token] { return api::load_agent_settings(url, token()); },
        [this, started = *started](api::Result<api::AgentSettings> answer) {
            // The started value goes back with the answer, so that state_ can tell which request
            // it belongs to; an answer it turns down causes no redraw.
            if (state_.finish_load(started, std::move(answer))) {
                redraw();
            }
        });
    // Shows the state of the request just started without waiting for its answer.
    redraw();
}

void AgentPicker::save(api::AgentSelection selection) {
    const auto started = state_.start_save(selection);
    if (!started) {
        // Unlike load, a save that does not start still redraws, so the selects and the error line
        // match what start_save left in state_.
        redraw();
        return;
    }
    const std::string url = api::agent_settings_url(server_.base(), state_.conversation);
    link::in_background(
        this,
        [url, token = server_.token, selection] {
            return api::save_agent_selection(url, token(), selection);
        },
        [this, started = *started, selection](const api::Result<void>& saved) {
            // The answer to a save carries no settings, only success or failure, so the selection
            // that was sent is passed along with it.
            if (state_.finish_save(started, selection, saved)) {
                redraw();
            }
        });
    redraw();
}

void AgentPicker::redraw() {
    // The entries are rebuilt only when state_ marks them as changed, and the mark is cleared
    // here. Other redraws keep them and renew just the placeholder.
    if (state_.dirty) {
        state_.dirty = false;
        const model::agents::Selects selects = model::agents::sync_selects(state_.settings);
        const QString placeholder = look::qs(state_.placeholder());
        agent_select_->set_select(selects.agent, placeholder);
        model_select_->set_select(selects.model, placeholder);
    } else {
        // "Checking…" and "Unavailable" follow the requests even when the entries stay.
        agent_select_->set_select(agent_select_->select(), look::qs(state_.placeholder()));
        // set_select takes its entries by value, so handing a select its own entries copies them
        // before they are replaced.
        model_select_->set_select(model_select_->select(), look::qs(state_.placeholder()));
    }
    agent_select_->setEnabled(state_.agent_select_enabled());
    model_select_->setEnabled(state_.model_select_enabled());
    if (refresh_ != nullptr) {
        refresh_->setEnabled(!state_.busy);
    }
    if (!compact_) {
        show_explanation();
    }
    // Without an error, the text and the accessible name are emptied as well as the line hidden,
    // so no old message stays behind in either.
    const QString error = look::qs(state_.error.value_or(std::string()));
    error_->setText(error);
    error_->setAccessibleName(error);
    error_->setVisible(state_.error.has_value());
}

void AgentPicker::show_explanation() {
    const model::agents::Explanation lines = model::agents::explain(state_);
    const auto show = [](QLabel* label, const std::optional<std::string>& text) {
        label->setText(look::qs(text.value_or(std::string())));
        label->setAccessibleName(label->text());
        label->setVisible(text.has_value());
    };
    show(note_, lines.note);
    show(detail_, lines.detail);
    show(automatic_, lines.automatic);
    // takeAt hands over the layout item, which the unique_ptr deletes, but not the widget inside
    // it; that has to be removed separately. It returns null once the layout is empty, which ends
    // the loop.
    while (std::unique_ptr<QLayoutItem> item{needs_->takeAt(0)}) {
        if (QWidget* old = item->widget()) {
            // Out of the picker's tree at once, so that only the new lines are found by their names.
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
    }
    // Names count from 0 on each redraw, as agent-needs-0, agent-needs-1, so an old line left in
    // the tree would share its name with a new one.
    for (std::size_t i = 0; i < lines.needs.size(); ++i) {
        QLabel* need = small_line(QStringLiteral("agent-needs-%1").arg(i), this, false);
        show(need, lines.needs[i]);
        needs_->addWidget(need);
    }
}

} // namespace varnel_desktop::view::agents
