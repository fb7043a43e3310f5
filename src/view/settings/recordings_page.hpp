#pragma once
// The Settings screen's Recordings page: the recordings the server heard nothing in and those speech-to-text
// failed on, each with Play / Stop, Transcribe again and Delete (in two clicks), and one line saying how the
// last of those went. The lists are asked for when the page is made and again after each deletion and each
// finished "Transcribe again"; they do not follow the event feed. One recording plays at a time, from a
// private temporary file that goes with its player; everything playing or waiting ends with the page.
//
// Usage:
//     auto* page = new RecordingsPage(context.server, context.timings.recordings, palette, stack);

#include "playback/playing.hpp"
#include "view/link/server_link.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/settings/recordings.hpp"
#include "view/settings/settings_context.hpp"

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace varnel_desktop::view::settings {

class RecordingsPage final : public QWidget {
    Q_OBJECT

public:
    RecordingsPage(link::ServerLink server, RecordingsTimings timings, const model::look::Palette& palette,
                   QWidget* parent = nullptr);
    ~RecordingsPage() override;

    // Asks for both lists again; the old ones stay on screen until the answer.
    void load_recordings();
    void toggle_play(const std::string& id);
    void press_delete(const std::string& id);
    void delete_recording(const std::string& id);
    void transcribe_again(const std::string& id);

    // Draws the page again, with the colours of `palette` when given.
    void render(const std::optional<model::look::Palette>& palette = std::nullopt);

signals:
    void drawn();

private:
    struct Play {
        std::string id;
        // None while the audio is being fetched.
        std::optional<playback::Playing> sound;
    };

    void redraw();
    void poll(const std::string& id, std::chrono::steady_clock::time_point deadline);
    void settle(const std::string& id, const std::optional<model::settings::Outcome>& outcome);
    void watch_player();
    // What one group shows: a note or its rows, then the page's outcome line in the last group.
    struct GroupShown {
        std::optional<std::string> note;
        std::vector<model::settings::RecordingRow> rows;
        std::optional<std::string> outcome;
        friend bool operator==(const GroupShown&, const GroupShown&) = default;
    };
    GroupShown group_shown(const model::settings::RecordingList& list, bool with_outcome) const;
    void fill(QVBoxLayout* items, const GroupShown& shown);
    QWidget* recording_line(const model::settings::RecordingRow& row, QWidget* parent);

    link::ServerLink server_;
    RecordingsTimings timings_;
    model::look::Palette palette_;
    model::settings::RecordingList unheard_;
    model::settings::RecordingList failed_;
    std::uint64_t retention_days_ = 30;
    std::optional<Play> playing_;
    std::uint64_t play_generation_ = 0;
    std::optional<std::string> confirm_delete_;
    std::set<std::string> retranscribing_;
    std::optional<std::string> recordings_note_;
    QLabel* unheard_description_ = nullptr;
    QVBoxLayout* unheard_items_ = nullptr;
    QVBoxLayout* failed_items_ = nullptr;
    std::optional<GroupShown> unheard_shown_;
    std::optional<GroupShown> failed_shown_;
    QTimer redraw_;
    QTimer watch_;
};

} // namespace varnel_desktop::view::settings
