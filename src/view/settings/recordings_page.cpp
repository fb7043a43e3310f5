/*
 * Shows two groups of recordings from the server and lets each one be played, transcribed again or
 * deleted. Server calls run through link::in_background, and their handlers change the page's
 * members and then ask for a redraw. Redraws are gathered by a zero-length timer into one render,
 * which works out what each group should show and rebuilds the groups that differ from what was
 * last drawn. Play, delete and transcribe share one note line, shown under the failed group.
 */
#include "view/settings/recordings_page.hpp"

#include "api/routes.hpp"
#include "view/link/background.hpp"
#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/piece_kit.hpp"
#include "view/settings/setting_rows.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

namespace {

using model::look::Field;
namespace rec = model::settings;

struct Lists {
    rec::RecordingList::value_type unheard;
    rec::RecordingList::value_type failed;
    // None from a server that doesn't say.
    std::optional<std::uint64_t> retention_days;
};

// An error stays in its own list's place, so one list can fail while the other still shows. The
// captures go behind a shared pointer to const, so copies of the result share one vector.
rec::RecordingList::value_type shared(api::Result<std::vector<api::Capture>> listed) {
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    return std::make_shared<const std::vector<api::Capture>>(std::move(*listed));
}

// Both lists one after the other, and how long the server keeps their audio, with the token read once.
Lists fetch_lists(const std::string& base, const api::Token& token) {
    Lists lists{shared(api::listed(base, token, "/captures/unheard")),
                shared(api::listed(base, token, "/captures/failed")), std::nullopt};
    // A failed call leaves the number empty, and load_recordings then keeps the one it had.
    if (const auto speech = api::speech(base, token)) {
        lists.retention_days = speech->audio_retention_days;
    }
    return lists;
}

// The moment in this computer's time zone, in the reader's words ("Mar 1, 10:05 AM" in English).
std::string local_moment(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    const QLocale locale;
    // A recording is told apart to the minute: a locale's short format that shows seconds drops them.
    QString time_format = locale.timeFormat(QLocale::ShortFormat);
    // "h:mm:ss AP" becomes "h:mm AP"; a format without seconds is left as it is.
    time_format.remove(QStringLiteral(":ss"));
    return (locale.toString(local.date(), QStringLiteral("MMM d")) + QStringLiteral(", ") +
            locale.toString(local.time(), time_format))
        .toStdString();
}

// Deletes the widgets at once, so it must not run inside a click handler of a button in this
// layout; redraw puts rendering off until such a handler has returned.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// The group's description label, the second line of the group add_group made around `items`.
QLabel* description_of(QVBoxLayout* items) {
    QWidget* group = items->parentWidget()->parentWidget();
    return qobject_cast<QLabel*>(group->layout()->itemAt(1)->widget());
}

QPushButton* delete_button(const rec::RecordingRow& row, const model::look::Palette& palette,
                           QWidget* parent) {
    const bool asking = row.flags.confirming;
    auto* made = pieces::button(QStringLiteral("delete-") + look::qs(row.id),
                                asking ? QStringLiteral("Delete for good?") : QStringLiteral("Delete"), {},
                                asking ? "" : "ghost", parent);
    if (asking) {
        const QString red = look::text_qcolor(palette, Field::red).name(QColor::HexArgb);
        made->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %1; }").arg(red));
    }
    // A recording that is being transcribed again can't be deleted until settle takes it out of
    // retranscribing_.
    made->setEnabled(!row.flags.retranscribing);
    return made;
}

} // namespace

RecordingsPage::RecordingsPage(link::ServerLink server, RecordingsTimings timings,
                               const model::look::Palette& palette, QWidget* parent)
    : QWidget(parent), server_(std::move(server)), timings_(timings), palette_(palette) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const PageBody body =
        page_body(QStringLiteral("settings-recordings"), QStringLiteral("Recordings"), palette, this);
    layout->addWidget(body.page);
    unheard_items_ = add_group(body, QStringLiteral("Nothing heard"),
                               look::qs(rec::unheard_description(retention_days_)), palette);
    unheard_items_->parentWidget()->setObjectName(QStringLiteral("recordings-unheard"));
    unheard_description_ = description_of(unheard_items_);
    unheard_description_->setObjectName(QStringLiteral("recordings-unheard-description"));
    failed_items_ = add_group(body, QStringLiteral("Couldn't be transcribed"),
                              look::qs(rec::failed_description()), palette);
    failed_items_->parentWidget()->setObjectName(QStringLiteral("recordings-failed"));

    // Fires once, when control is back in the event loop. Several redraws in one handler then cost
    // one render, and a clicked button is not deleted while its own signal is still being
    // delivered.
    redraw_.setSingleShot(true);
    redraw_.setInterval(0);
    connect(&redraw_, &QTimer::timeout, this, [this] { render(); });
    // Only the interval is set here; toggle_play starts the timer once a sound is playing.
    watch_.setInterval(timings_.watch);
    connect(&watch_, &QTimer::timeout, this, &RecordingsPage::watch_player);
    // Drawn directly, so the groups have their first content before the lists arrive. The group
    // layouts and the description label must be set by now, as render uses them.
    render();
    load_recordings();
}

// The sound stops and its file goes with `playing_`, before the widgets.
RecordingsPage::~RecordingsPage() = default;

void RecordingsPage::redraw() {
    if (!redraw_.isActive()) {
        redraw_.start();
    }
}

void RecordingsPage::load_recordings() {
    // The work gets copies of the address and the token source instead of the page, so it touches
    // none of the page's members while it runs.
    link::in_background(
        this, [base = server_.base(), token = server_.token] { return fetch_lists(base, token()); },
        [this](Lists lists) {
            unheard_ = std::move(lists.unheard);
            failed_ = std::move(lists.failed);
            retention_days_ = lists.retention_days.value_or(retention_days_);
            redraw();
        });
}

void RecordingsPage::toggle_play(const std::string& id) {
    recordings_note_.reset();
    // Each press makes older audio requests stale. Comparing ids would not be enough: with play,
    // stop and play again on one recording the numbers are 1, 2 and 3, and the answer to request 1
    // must not start the sound that request 3 is waiting for.
    const std::uint64_t generation = ++play_generation_;
    // Has to be read before playing_ is reset below, or a press on Stop would start the recording
    // again.
    const bool was_playing_it = playing_ && playing_->id == id;
    // Whatever played stops here, and its file goes.
    playing_.reset();
    redraw();
    if (was_playing_it) {
        return;
    }
    // Set without a sound while the audio is fetched, so the row already says Stop and a second
    // press cancels the wait.
    playing_ = Play{id, std::nullopt};
    link::in_background(
        this,
        [base = server_.base(), token = server_.token, id] { return api::capture_audio(base, token(), id); },
        [this, generation, id](api::Result<std::string> audio) {
            // Another press or a delete came in between, so this audio is dropped and whatever
            // playing_ holds now is left alone.
            if (play_generation_ != generation || !playing_) {
                redraw();
                return;
            }
            // The waiting entry goes first, so if the fetch or the start fails the row falls back
            // to Play and the note tells why.
            playing_.reset();
            if (!audio) {
                recordings_note_ = "Couldn't play it: " + audio.error();
            } else if (auto started = playback::Playing::start(*audio, {}); !started) {
                recordings_note_ = "Couldn't play it: " + started.error();
            } else {
                playing_ = Play{id, std::move(*started)};
                watch_.start();
            }
            redraw();
        });
}

// Runs at each tick of watch_ to notice a sound that ended by itself. After a stop from elsewhere,
// the next tick finds playing_ empty and ends the timer. While audio is still being fetched there
// is no sound to ask, and the timer goes on.
void RecordingsPage::watch_player() {
    if (!playing_) {
        watch_.stop();
        return;
    }
    if (playing_->sound && playing_->sound->ended()) {
        playing_.reset();
        watch_.stop();
        redraw();
    }
}

// The first press asks and the second deletes. One id is remembered, so pressing Delete on another
// recording moves the question there: A, B, A deletes nothing and leaves A asking.
void RecordingsPage::press_delete(const std::string& id) {
    if (confirm_delete_ == id) {
        delete_recording(id);
        return;
    }
    confirm_delete_ = id;
    redraw();
}

void RecordingsPage::delete_recording(const std::string& id) {
    confirm_delete_.reset();
    recordings_note_.reset();
    // Stops the sound if this recording is playing. The new generation also makes toggle_play's
    // handler drop audio that is still on its way.
    if (playing_ && playing_->id == id) {
        ++play_generation_;
        playing_.reset();
    }
    link::in_background(
        this,
        [base = server_.base(), token = server_.token, id] {
            return api::draft_action(base, token(), id, false);
        },
        [this](api::Result<void> deleted) {
            if (!deleted) {
                recordings_note_ = "Couldn't delete it: " + deleted.error();
            }
            // Loaded again after a failure too, so the lists show what the server holds now.
            load_recordings();
            redraw();
        });
    redraw();
}

// retranscribing_ marks the recording from here until settle, which each path below ends in while
// the page lives. An id already in the set is ignored, so one recording has one request and one
// chain of polls.
void RecordingsPage::transcribe_again(const std::string& id) {
    if (!retranscribing_.insert(id).second) {
        return;
    }
    recordings_note_.reset();
    confirm_delete_.reset();
    redraw();
    link::in_background(
        this,
        [base = server_.base(), token = server_.token, id] { return api::retranscribe(base, token(), id); },
        [this, id](api::Result<void> sent) {
            if (!sent) {
                settle(id, rec::Failed{sent.error()});
                return;
            }
            // The deadline is a fixed moment handed from poll to poll, counted from the server's
            // acceptance. The steady clock keeps it clear of changes to the computer's time.
            poll(id, std::chrono::steady_clock::now() + timings_.deadline);
        });
}

// Waits first, then asks, and sets up the next wait only after an answer, so questions for one
// recording don't overlap. The deadline is checked after an answer: with a poll of 2 s, a deadline
// of 5 s and instant answers, it asks at 2, 4 and 6 s and gives up at 6.
void RecordingsPage::poll(const std::string& id, std::chrono::steady_clock::time_point deadline) {
    // The timer is the page's: it ends with it, and the wait with it.
    QTimer::singleShot(timings_.poll, this, [this, id, deadline] {
        link::in_background(
            this,
            [base = server_.base(), token = server_.token, id] { return api::capture(base, token(), id); },
            [this, id, deadline](api::Result<std::optional<api::Capture>> seen) {
                // A failed question is asked again, until the deadline.
                const auto outcome = seen ? rec::settled(*seen) : std::nullopt;
                if (outcome || std::chrono::steady_clock::now() >= deadline) {
                    // At the deadline the outcome may still be empty, and settle passes that on to
                    // outcome_note.
                    settle(id, outcome);
                } else {
                    poll(id, deadline);
                }
            });
    });
}

// The one way out of retranscribing_, for a refused request, a finished one and a timeout alike.
// The lists are loaded again because the recording may have changed on the server.
void RecordingsPage::settle(const std::string& id, const std::optional<rec::Outcome>& outcome) {
    retranscribing_.erase(id);
    recordings_note_ = rec::outcome_note(outcome);
    load_recordings();
    redraw();
}

// Gathers what a group shows as plain values, which render can compare with the last ones.
// Whatever affects a row's look, apart from the palette, has to be in here, or a change to it
// won't be drawn.
RecordingsPage::GroupShown RecordingsPage::group_shown(const rec::RecordingList& list,
                                                       bool with_outcome) const {
    GroupShown shown{rec::list_note(list), {}, with_outcome ? recordings_note_ : std::nullopt};
    if (!shown.note) {
        const rec::RecordingsShown state{
            .playing = playing_ ? std::optional(playing_->id) : std::nullopt,
            .confirm_delete = confirm_delete_,
            .retranscribing = retranscribing_,
        };
        // The stars go through the optional, the expected and the shared pointer, so list_note
        // must have given a note for a list that is not loaded yet or failed.
        shown.rows = rec::recording_rows(***list, state, local_moment);
    }
    return shown;
}

void RecordingsPage::fill(QVBoxLayout* items, const GroupShown& shown) {
    clear(items);
    QWidget* parent = items->parentWidget();
    if (shown.note) {
        items->addWidget(note(look::qs(*shown.note), palette_, parent));
    }
    for (const auto& row : shown.rows) {
        items->addWidget(recording_line(row, parent));
    }
    if (shown.outcome) {
        QLabel* line = note(look::qs(*shown.outcome), palette_, parent);
        line->setObjectName(QStringLiteral("recordings-note"));
        items->addWidget(line);
    }
}

QWidget* RecordingsPage::recording_line(const rec::RecordingRow& row, QWidget* parent) {
    auto* line = new QWidget(parent);
    const QString id = look::qs(row.id);
    line->setObjectName(QStringLiteral("recording-") + id);
    auto* across = new QHBoxLayout(line);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(8);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    auto* title = pieces::text(palette_, look::qs(row.title), 0.875, Field::foreground, line);
    title->setObjectName(QStringLiteral("recording-title-") + id);
    pieces::set_size(title, 0.875, QFont::Medium);
    words->addWidget(title);
    auto* detail = pieces::text(palette_, look::qs(row.detail), 0.75, Field::muted, line);
    detail->setObjectName(QStringLiteral("recording-detail-") + id);
    words->addWidget(detail);
    across->addLayout(words, 1);

    auto* play = pieces::button(QStringLiteral("play-") + id,
                                row.flags.playing ? QStringLiteral("Stop") : QStringLiteral("Play"), {},
                                "outline", line);
    auto* again = pieces::button(QStringLiteral("transcribe-") + id,
                                 row.flags.retranscribing ? QStringLiteral("Transcribing\u2026")
                                                          : QStringLiteral("Transcribe again"),
                                 {}, "outline", line);
    again->setEnabled(!row.flags.retranscribing);
    QPushButton* remove = delete_button(row, palette_, line);
    // The id is copied into each handler, because `row` belongs to the GroupShown being drawn and
    // the button can outlive it.
    connect(play, &QPushButton::clicked, this, [this, id = row.id] { toggle_play(id); });
    connect(again, &QPushButton::clicked, this, [this, id = row.id] { transcribe_again(id); });
    connect(remove, &QPushButton::clicked, this, [this, id = row.id] { press_delete(id); });
    for (QPushButton* button : {play, again, remove}) {
        across->addWidget(button, 0, Qt::AlignVCenter);
    }
    return line;
}

void RecordingsPage::render(const std::optional<model::look::Palette>& palette) {
    if (palette) {
        // Colours are not part of GroupShown, so the last shown values are forgotten to make both
        // groups differ and be built in the new palette.
        palette_ = *palette;
        unheard_shown_.reset();
        failed_shown_.reset();
    }
    unheard_description_->setText(look::qs(rec::unheard_description(retention_days_)));
    // Only a group that changed is built again, so a button that has the focus keeps it.
    for (auto [items, list, with_outcome, last] :
         {std::tuple{unheard_items_, &unheard_, false, &unheard_shown_},
          std::tuple{failed_items_, &failed_, true, &failed_shown_}}) {
        // The outcome note goes to the failed group alone, so a new note leaves the widgets of the
        // unheard group in place.
        GroupShown shown = group_shown(*list, with_outcome);
        if (shown != *last) {
            fill(items, shown);
            *last = std::move(shown);
        }
    }
    // Sent after each render, even when neither group was rebuilt.
    emit drawn();
}

} // namespace varnel_desktop::view::settings
