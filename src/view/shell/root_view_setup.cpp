// The root view's setup card: the steps drawn from the state, the card's buttons, the status watch, where
// captures of new threads go, and the card closing itself once every required step is done.

#include "account/addresses.hpp"
#include "api/route_call.hpp"
#include "api/routes.hpp"
#include "api/token.hpp"
#include "prefs/changes.hpp"
#include "view/link/agent_link.hpp"
#include "view/link/background.hpp"
#include "view/model/state/feed.hpp"
#include "view/model/state/new_threads.hpp"
#include "view/model/thread/link_policy.hpp"
#include "view/setup/login_item_global.hpp"
#include "view/setup/setup_card.hpp"
#include "view/shell/root_view.hpp"
#include "view/thread/conversation_pane.hpp"

#include <QDesktopServices>
#include <QPointer>
#include <chrono>

namespace varnel_desktop::view::shell {

namespace {

// 1 << 20 is 1,048,576 bytes, the most that body_of accepts for one answer.
constexpr std::size_t settings_body_limit = 1 << 20;

// A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
// time; it is held at 0 instead.
std::uint64_t unix_ms_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0));
}

// Blocks on the server and uses only its arguments, no view state. An unreachable server is not an
// error to the caller: it becomes a Speech state that carries the failure's text.
setup::WatchAnswer probe(const std::string& base, bool ask_login_item,
                         const std::optional<prefs::login_item::Host>& host) {
    setup::WatchAnswer answer;
    const auto status = api::speech(base, api::token());
    answer.speech = status ? model::state::Speech::from_status(*status)
                           : model::state::Speech{model::state::Speech::Unreachable{status.error()}};
    // Left empty when not asked for, which store_watch_answer takes as "no news"; asked for
    // without a host, it is `unavailable`.
    if (ask_login_item) {
        answer.login_item = host ? prefs::login_item::current(*host) : prefs::login_item::Status::unavailable;
    }
    return answer;
}

// Folds two kinds of failure into one error text: no answer at all, and an answer with an error
// status.
[[nodiscard]] api::Result<std::string> body_of(const std::string& base, std::string path) {
    const auto answer =
        api::route::send(base, api::token(), {.path = std::move(path), .max_body = settings_body_limit});
    if (!answer) {
        return std::unexpected(answer.error().text);
    }
    // A refusal still arrives as an answer, so a 404 passes the check above and has to be turned
    // into an error here.
    if (answer->status >= 400) {
        return std::unexpected(api::status_failure(answer->status).text);
    }
    return answer->body;
}

// GET /agent-settings: where captures of new threads go; a server whose agent is fixed at its start refuses
// that, and its one destination says it instead.
[[nodiscard]] api::Result<model::state::NewThreads> new_threads_at(const std::string& base) {
    // Any failure of this request leads to the second one, and its error text is dropped. A body
    // that did arrive is final: if it can't be read, that result is returned without asking for
    // the destinations.
    if (const auto settings = body_of(base, "/agent-settings")) {
        return model::state::read_new_threads(*settings);
    }
    const auto destination = body_of(base, "/destinations");
    if (!destination) {
        return std::unexpected("Agent settings unavailable: " + destination.error());
    }
    return model::state::read_destination(*destination);
}

} // namespace

// Needs pane_ to exist. Connects the card first, then starts the two sources of fresh data: the
// status watch and the repeated load of the agent settings.
void RootView::build_setup() {
    setup::SetupCard& card = pane_->setup_card();
    connect(&card, &setup::SetupCard::close_clicked, this, &RootView::close_setup);
    connect(&card, &setup::SetupCard::connect_agent_clicked, this,
            [this] { open_settings_page(connectors_page); });
    connect(&card, &setup::SetupCard::sign_in_clicked, this,
            [this] { open_settings_page(secure_relay_page); });
    connect(&card, &setup::SetupCard::open_account_clicked, this, &RootView::open_account_page);
    connect(&card, &setup::SetupCard::crash_reports_chosen, this, &RootView::choose_crash_reports);
    connect(&card, &setup::SetupCard::pairing_command, this, [this](const relay::Command& command) {
        // The panel changes with the agent's next state, not before.
        if (options_.agent != nullptr) {
            options_.agent->command(command);
        }
    });
    connect(&card, &setup::SetupCard::open_login_items_clicked, this, [this] {
        if (options_.open_login_items) {
            options_.open_login_items();
        }
    });

    // Both globals are read again by the next drawing; the observers only ask for it.
    const auto again = [view = QPointer(this)] {
        // The observers are held by objects passed in through the options, not by a Qt connection
        // that ends with the view, so the pointer is checked on each call.
        if (view) {
            view->redraw();
        }
    };
    if (options_.agent != nullptr) {
        options_.agent->observe(again);
    }
    if (options_.login_item != nullptr) {
        options_.login_item->observe(again);
    }

    // The watch gets the view only through these callbacks. While the card is off screen `due`
    // returns nothing; otherwise it names the server as stored at that moment and whether speech
    // is ready. `probe` captures the host by value and not the view.
    watch_ = new setup::SetupWatch(
        {.due = [this]() -> std::optional<setup::SetupWatch::Due> {
             if (!model::setup::on_screen(state_)) {
                 return std::nullopt;
             }
             return setup::SetupWatch::Due{prefs::server_url(prefs_->get()), state_.speech.ready()};
         },
         .probe = [host = options_.login_host](const std::string& base,
                                               bool ask) { return probe(base, ask, host); },
         .store = [this](setup::WatchAnswer answer) { store_watch_answer(std::move(answer)); },
         .clock = options_.clock},
        options_.watch, this);
    watch_->start();

    // The timer keeps running while the card is hidden and merely skips the load, so nothing has
    // to restart it when the card comes back. The first load below doesn't wait for an interval or
    // for the card to be on screen.
    agent_settings_reload_.setInterval(options_.agent_settings_reload);
    connect(&agent_settings_reload_, &QTimer::timeout, this, [this] {
        if (model::setup::on_screen(state_)) {
            load_agent_settings();
        }
    });
    agent_settings_reload_.start();
    load_agent_settings();
}

void RootView::load_agent_settings() {
    link::in_background(
        this, [base = prefs::server_url(prefs_->get())] { return new_threads_at(base); },
        [this](api::Result<model::state::NewThreads> to) {
            // A failure keeps what was known: the step says what it last heard.
            if (to && to != state_.new_threads_to) {
                // Reached only when the answer differs from what is held, so the regular reloads
                // don't redraw for nothing.
                state_.new_threads_to = std::move(*to);
                redraw();
            }
        });
}

// Takes in one answer of probe(). The download clock must be updated first, because the next line
// moves the speech state out of the answer.
void RootView::store_watch_answer(setup::WatchAnswer answer) {
    state_.download_clock.update(answer.speech, options_.clock());
    state_.speech = std::move(answer.speech);
    // An answer without a login status, or with the one already held, leaves the shared value
    // alone.
    if (answer.login_item && options_.login_item != nullptr &&
        options_.login_item->get() != answer.login_item) {
        options_.login_item->set(*answer.login_item);
    }
    redraw();
}

// Gathers what the card's steps need beyond state_, fresh for each drawing. Parts that may be
// missing (agent, account, login item) keep the default of Inputs, so model::setup::build has to
// cope with their absence.
model::setup::Inputs RootView::setup_inputs() const {
    const prefs::Prefs& stored = prefs_->get();
    model::setup::Inputs inputs;
    // Uses the same clock that store_watch_answer feeds to the download clock; the wall time in
    // now_ms below is a separate value and the two should not be mixed.
    inputs.time_left = state_.download_clock.left(state_.speech, options_.clock());
    inputs.new_threads = state_.new_threads_to;
    if (options_.agent != nullptr) {
        inputs.relay = options_.agent->state();
    }
    if (stored.relay_account) {
        inputs.account = model::setup::SignedIn{stored.relay_account->email};
        inputs.account_page = account::account_page(stored.relay_account->account_url);
    }
    if (options_.login_item != nullptr) {
        inputs.login_item = options_.login_item->get();
    }
    inputs.start_at_login = stored.start_at_login;
    inputs.crash_reports_asked = stored.crash_reports_asked;
    inputs.crash_reports_auto = stored.crash_reports_auto;
    inputs.now_ms = unix_ms_now();
    return inputs;
}

// Runs as part of drawing, so it changes no preference or open state itself: it shows the steps
// and queues at most two follow-ups for the event loop.
void RootView::show_setup_card(const model::look::Palette& palette, float inset) {
    const model::setup::Steps steps = model::setup::build(state_, setup_inputs());
    pane_->setup_card().show_steps(steps, palette, inset);
    // Both run once this drawing is over, never during it.
    if (!self_close_due_ && model::setup::closes_itself(state_, steps, prefs_->get().setup_hidden)) {
        // Several drawings can happen before the queued call runs; the flag keeps them from
        // queuing a second one. close_setup_itself clears it.
        self_close_due_ = true;
        QTimer::singleShot(0, this, &RootView::close_setup_itself);
    }
    if (!explain_due_ && steps.background && !prefs_->get().login_item_explained) {
        // Unlike self_close_due_, this flag is not cleared by the method it queues, so later
        // drawings don't queue the explanation again even if it had nothing to do.
        explain_due_ = true;
        QTimer::singleShot(0, this, &RootView::explain_login_item);
    }
}

// The flag is cleared first, so a later drawing can queue another close if the conditions hold
// again.
void RootView::close_setup_itself() {
    self_close_due_ = false;
    // A failed save is shown by the preferences' own update; the card then stays as it was.
    (void)prefs_->update(prefs::changes::setup_hidden());
    // A card that was asked for stays open although it is now stored as hidden; close_setup is the
    // way that closes it regardless.
    if (!state_.setup_requested) {
        state_.setup_open = false;
        model::state::reselect(state_);
    }
    redraw();
}

// Queued by show_setup_card. Without a login host there is nothing to explain.
void RootView::explain_login_item() {
    if (!options_.login_host) {
        return;
    }
    auto work = prefs::login_item::explained(*prefs_, *options_.login_host);
    // Two layers: the outer one is empty when preparing the work failed, the inner one when there
    // is no work to do. Both end here, and past this check the double dereference below is valid.
    if (!work || !*work) {
        return;
    }
    // The work runs in the background and its status goes into the shared login item, whose
    // observer from build_setup asks for the redraw.
    link::in_background(this, std::move(**work), [this](prefs::login_item::Status status) {
        if (options_.login_item != nullptr) {
            options_.login_item->set(status);
        }
    });
}

// The user's own close: it drops both flags, so a requested card closes too. The selection is
// worked out again after the flags change, and the redraw comes last to show the result.
void RootView::close_setup() {
    state_.setup_open = false;
    state_.setup_requested = false;
    (void)prefs_->update(prefs::changes::setup_hidden());
    model::state::reselect(state_);
    redraw();
}

// Stored before the redraw, since setup_inputs reads the choice back from the preferences.
void RootView::choose_crash_reports(bool automatic) {
    (void)prefs_->update(prefs::changes::crash_reports(automatic));
    redraw();
}

void RootView::open_account_page(const QString& page) {
    // Only a web page: the address comes from the stored account, which a tampered preferences file could
    // point at a local file or another program's scheme.
    if (!model::thread::link_allowed(page.toStdString())) {
        return;
    }
    // An opener given in the options replaces the desktop's; the check above applies to both.
    if (options_.open_url) {
        options_.open_url(QUrl(page));
    } else {
        QDesktopServices::openUrl(QUrl(page));
    }
}

} // namespace varnel_desktop::view::shell
