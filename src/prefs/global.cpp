/*
 * Holds the running preferences record and keeps it in step with its file. An update changes the
 * record, saves it, queues the observers and applies the appearance; a failed save puts back what
 * can be loaded, and the later steps then work on that. Observers run through `later_`, outside
 * the update itself.
 */
#include "prefs/global.hpp"

#include <fmt/format.h>

namespace varnel_desktop::prefs {

namespace {

std::string not_saved(std::string_view reason) {
    return fmt::format("Your settings couldn't be saved ({}), so the change was undone.", reason);
}

} // namespace

// `look` is kept as a pointer and must outlive this object.
Global::Global(Prefs loaded, std::optional<std::filesystem::path> file, Look& look, Later later)
    : prefs_(std::move(loaded)), file_(std::move(file)), look_(&look), later_(std::move(later)),
      observers_(std::make_shared<std::vector<std::function<void()>>>()) {}

void Global::observe(std::function<void()> observer) {
    observers_->push_back(std::move(observer));
}

std::expected<void, std::string> Global::update(Change change) {
    change(prefs_);
    // Saving comes first because it may roll the record back: the appearance applied below is then
    // the restored one, and observers find the file already written.
    auto saved = save();
    notify_observers();
    apply_appearance();
    return saved;
}

std::expected<void, std::string> Global::save_window(const SavedWindow& frame) {
    // Starts out as success, which is what an unchanged frame returns without touching the file.
    std::expected<void, std::string> saved;
    if (!prefs_.window || !same_frame(*prefs_.window, frame)) {
        prefs_.window = frame;
        saved = save();
    }
    notify_observers();
    return saved;
}

void Global::apply_appearance(std::optional<WindowId> window) const {
    prefs::apply_appearance(prefs_, *look_, window);
}

std::expected<void, std::string> Global::save() {
    if (!file_) {
        // With nowhere to save, the whole record falls back to the defaults, not just the latest
        // change.
        prefs_ = Prefs();
        return std::unexpected(not_saved("no home folder was found"));
    }
    if (auto written = prefs_.write_to(*file_); !written) {
        // The agent runs on what the file holds; so does the app from now on.
        prefs_ = Prefs::load_from(*file_);
        return std::unexpected(not_saved(written.error()));
    }
    return {};
}

void Global::notify_observers() const {
    // The task holds only a weak pointer, so one still queued when this object is destroyed does
    // nothing.
    later_([weak = std::weak_ptr(observers_)] {
        if (const auto observers = weak.lock()) {
            // An observer may add another; it runs from the next update on.
            const auto current = *observers;
            for (const auto& observer : current) {
                observer();
            }
        }
    });
}

bool same_frame(const SavedWindow& a, const SavedWindow& b) {
    // Exact comparison: a width of 800 against 800.5 is a different frame and is saved.
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.display == b.display;
}

} // namespace varnel_desktop::prefs
