#pragma once
// The desktop app's preferences: the one `Prefs` record it runs on, changed only through `update` (and
// `save_window` for the main window's frame). Each change is saved to `preferences.json` at once and the
// appearance applied again; then, once the current UI update is over, every observer runs (the agent client's
// tells the background agent to read the file again). The record lives on the UI thread and is used only
// there.
//
// A save that fails is not kept in the running app either: the background agent knows only the file, so the
// record goes back to what the file holds and the update gives the sentence to show.
//
// Usage:
//     prefs::Global global(prefs::Prefs::load(), prefs::Prefs::path(), look, later);
//     if (auto saved = global.update(prefs::changes::relay_enabled(true)); !saved) { show(saved.error()); }

#include "prefs/look.hpp"
#include "prefs/prefs.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::prefs {

// One change of the record.
using Change = std::move_only_function<void(Prefs&)>;
// Runs a task on the UI thread once the current UI update has finished (the toolkit's queued call).
using Later = std::function<void(std::function<void()>)>;

class Global {
public:
    // `file` is where the record is saved; none when there is no home folder, and then nothing can be saved.
    Global(Prefs loaded, std::optional<std::filesystem::path> file, Look& look, Later later);

    const Prefs& get() const { return prefs_; }

    // Runs after every update and every `save_window`, also one that changed nothing.
    void observe(std::function<void()> observer);

    // Applies the change, saves the record and applies the appearance. When the save fails the record goes
    // back to what the file holds, and the error is the sentence for the user.
    [[nodiscard]] std::expected<void, std::string> update(Change change);

    // Saves the frame only when it differs from the stored one; the appearance is not applied again.
    [[nodiscard]] std::expected<void, std::string> save_window(const SavedWindow& frame);

    // Applies the record's appearance (at start-up, and when the desktop's own appearance changes).
    void apply_appearance(std::optional<WindowId> window = std::nullopt) const;

private:
    [[nodiscard]] std::expected<void, std::string> save();
    void notify_observers() const;

    Prefs prefs_;
    std::optional<std::filesystem::path> file_;
    Look* look_;
    Later later_;
    // Shared with the queued run, which finds them gone when the record went first.
    std::shared_ptr<std::vector<std::function<void()>>> observers_;
};

// Whether two frames are the same window place: the four numbers as 32-bit floats, the display by its text.
bool same_frame(const SavedWindow& a, const SavedWindow& b);

} // namespace varnel_desktop::prefs
