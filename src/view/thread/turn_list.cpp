/*
 * Turns the open thread, the live activities and the remembered turn state into one view per
 * capture. Setters and the results of background requests change data and call `schedule()`, which
 * folds a burst of changes into one `sync()` when the event loop next runs. `sync()` starts the
 * fetches that are due and then gives each view its inputs, so views are created, moved and
 * dropped only in `place_turns()`, never from a setter.
 */
#include "view/thread/turn_list.hpp"

#include "view/link/background.hpp"
#include "view/thread/turn_view.hpp"

#include <QTimer>
#include <QVBoxLayout>

namespace varnel_desktop::view::thread {

TurnList::TurnList(link::ServerLink server, const model::look::Palette& palette, QWidget* parent,
                   std::function<model::thread::Now()> now)
    : QWidget(parent), server_(std::move(server)), palette_(palette), now_(std::move(now)) {
    setObjectName(QStringLiteral("turns"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(18);
    // Turns are inserted by index ahead of this stretch, so it stays last and takes the spare
    // height below a short thread.
    column_->addStretch(1);
}

void TurnList::show_thread(const api::Conversation* open) {
    // Keeps a copy, so the caller's conversation need not outlive the call; later changes to it
    // show only after another call.
    open_ = open != nullptr ? std::optional(*open) : std::nullopt;
    schedule();
}

void TurnList::set_activity(Activities activity) {
    activity_ = std::move(activity);
    schedule();
}

void TurnList::set_live(bool live) {
    // Only the step from not live to live is a reconnect: a second call with true does not tell
    // `state_` again.
    if (live && !live_) {
        state_.reconnected();
    }
    live_ = live;
    schedule();
}

void TurnList::set_reachable(bool reachable) {
    reachable_ = reachable;
    schedule();
}

void TurnList::capture_updated(const QString& capture_id) {
    state_.capture_updated(capture_id.toStdString());
    schedule();
}

void TurnList::set_palette(const model::look::Palette& palette) {
    palette_ = palette;
    schedule();
}

void TurnList::schedule() {
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a `schedule()` made during `sync()` queues another pass
        // instead of being dropped.
        scheduled_ = false;
        sync();
    });
}

void TurnList::sync() {
    // Fetches start first, so what `state_` notes about them reaches the views in this same pass.
    start_fetches();
    model::thread::Ids asked;
    for (const auto& [id, activity] : activity_) {
        if (activity.approval) {
            asked.insert(activity.approval->id);
        }
    }
    state_.keep_answering_only(asked);
    place_turns();
}

void TurnList::place_turns() {
    const std::vector<api::Capture> none;
    const auto& captures = open_ ? open_->captures : none;
    std::set<std::string, std::less<>> wanted;
    for (const auto& capture : captures) {
        wanted.insert(capture.id);
    }
    // With no open thread `wanted` is empty and all views go. An entry leaves the map at once
    // while its widget waits for the event loop to delete it, hence the hide.
    std::erase_if(turns_, [&](const auto& entry) {
        if (wanted.contains(entry.first)) {
            return false;
        }
        column_->removeWidget(entry.second);
        entry.second->hide();
        entry.second->deleteLater();
        return true;
    });
    // Read once, so all turns of a pass measure time from the same moment.
    const model::thread::Now now = now_();
    int index = 0;
    for (const auto& capture : captures) {
        auto found = turns_.find(capture.id);
        TurnView* view = found != turns_.end() ? found->second : make_turn(capture.id);
        // A view moves only if its slot holds something else. With A and C in the column and A, B,
        // C wanted, slot 1 holds C, so B goes in there and pushes C to slot 2, where it then
        // matches.
        if (column_->itemAt(index) == nullptr || column_->itemAt(index)->widget() != view) {
            column_->removeWidget(view);
            column_->insertWidget(index, view);
        }
        ++index;
        TurnInputs inputs;
        inputs.capture = capture;
        inputs.palette = palette_;
        inputs.reachable = reachable_;
        inputs.approval.reachable = reachable_;
        if (const auto activity = activity_.find(capture.id); activity != activity_.end()) {
            inputs.activity = activity->second;
            if (const auto& approval = activity->second.approval) {
                const auto& error = state_.approval_error();
                // The confirmation and the error are stored with an approval id, so they show only
                // on the turn that asks for that very approval.
                inputs.approval.confirming = state_.confirm_always() == approval->id;
                if (error && error->approval_id == approval->id) {
                    inputs.approval.error = error->message;
                }
                inputs.approval.answering = state_.answering().contains(approval->id);
            }
        }
        inputs.as_said = state_.as_said().contains(capture.id);
        inputs.steps_open = state_.steps_open(capture);
        if (const auto kept = state_.kept().find(capture.id); kept != state_.kept().end()) {
            inputs.kept = kept->second;
        }
        view->show_turn(inputs, now);
    }
}

// The new view is only registered here; `place_turns()` gives it its position and content. The
// handlers keep the id rather than the capture, because captures and activities are replaced by
// later updates.
TurnView* TurnList::make_turn(const std::string& capture_id) {
    auto* view = new TurnView(this);
    turns_.emplace(capture_id, view);
    const QString id = QString::fromStdString(capture_id);
    connect(view, &TurnView::as_said_toggled, this, [this, capture_id] {
        state_.toggle_as_said(capture_id);
        schedule();
    });
    connect(view, &TurnView::steps_toggled, this, [this, capture_id] {
        state_.toggle_steps(capture_id);
        schedule();
    });
    connect(view, &TurnView::draft_chosen, this, [this, id](bool send) { emit draft_requested(id, send); });
    connect(view, &TurnView::waiting_chosen, this,
            [this, id](bool retry) { emit waiting_requested(id, retry); });
    connect(view, &TurnView::connect_agent, this, &TurnList::connect_agent_requested);
    connect(view, &TurnView::approval_answered, this,
            [this, capture_id](const QString& choice) { answer(capture_id, choice); });
    connect(view, &TurnView::always_armed, this, [this, capture_id] {
        // Looked up at click time: the approval may have gone since the card was drawn.
        if (const auto activity = activity_.find(capture_id);
            activity != activity_.end() && activity->second.approval) {
            state_.arm_always(activity->second.approval->id);
            schedule();
        }
    });
    connect(view, &TurnView::always_disarmed, this, [this] {
        state_.disarm_always();
        schedule();
    });
    return view;
}

void TurnList::start_fetches() {
    if (!open_) {
        return;
    }
    for (const auto& fetch : state_.start_fetches(*open_, live_)) {
        // The first function runs off the GUI thread, so it works on copies and does not touch
        // this object; the second one updates `state_`, with a failed request passed on as no
        // activity.
        link::in_background(
            this,
            [base = server_.base(), token = server_.token, id = fetch.capture_id] {
                return api::turn_activity(base, token(), id);
            },
            [this, fetch](const api::Result<api::TurnActivity>& answer) {
                state_.fetched(fetch, answer ? std::optional(*answer) : std::nullopt);
                schedule();
            });
    }
}

void TurnList::answer(const std::string& capture_id, const QString& choice) {
    const auto activity = activity_.find(capture_id);
    if (activity == activity_.end() || !activity->second.approval) {
        return;
    }
    const api::PendingApproval approval = *activity->second.approval;
    // If `state_` refuses the start, no request is sent.
    if (!state_.answer_started(approval.id)) {
        return;
    }
    schedule();
    // Settled before the request starts, because another thread may be open by the time the answer
    // arrives.
    std::string thread = approval.conversation_id;
    if (thread.empty() && open_) {
        thread = open_->id;
    }
    link::in_background(
        this,
        [base = server_.base(), token = server_.token, thread, id = approval.id,
         word = choice.toStdString()] { return api::answer_approval(base, token(), thread, id, word); },
        [this, id = approval.id](const api::Result<void>& answered) {
            // The error is stored under the approval's id, where the next `place_turns()` finds it
            // for the card.
            if (!answered) {
                state_.answer_failed(id, answered.error());
            }
            schedule();
        });
}

} // namespace varnel_desktop::view::thread
