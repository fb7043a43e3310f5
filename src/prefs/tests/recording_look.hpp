#pragma once
// A stand-in for the UI toolkit's themes: a registry of theme names, the desktop's current appearance, and a
// record of every theme and mode applied, in order. `Queued` stands for the toolkit's queued calls, run when
// the test says the current UI update is over.

#include "prefs/look.hpp"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace varnel_test {

class RecordingLook final : public varnel_desktop::prefs::Look {
public:
    using Mode = varnel_desktop::prefs::Mode;
    using Variants = varnel_desktop::prefs::Variants;
    using WindowId = varnel_desktop::prefs::WindowId;

    struct ModeSet {
        Mode mode;
        std::optional<WindowId> window;
        friend bool operator==(const ModeSet&, const ModeSet&) = default;
    };

    std::set<std::string, std::less<>> registry = {
        "Varnel Light", "Varnel Dark", "High contrast Light", "High contrast Dark", "Purple Light",
        "Purple Dark",  "Ocean Light", "Ocean Dark",          "Grove Light",        "Grove Dark"};
    Mode desktop = Mode::light;
    std::vector<Variants> themes_used;
    std::vector<ModeSet> modes_set;

    bool holds(std::string_view theme_name) const override { return registry.contains(theme_name); }
    void use(const Variants& variants) override { themes_used.push_back(variants); }
    Mode system_mode() const override { return desktop; }
    void set_mode(Mode mode, std::optional<WindowId> window) override { modes_set.push_back({mode, window}); }
};

class Queued {
public:
    std::function<void(std::function<void()>)> later() {
        return [this](std::function<void()> task) { tasks_.push_back(std::move(task)); };
    }
    // Runs what was queued until now; returns how many tasks ran.
    std::size_t run() {
        auto tasks = std::move(tasks_);
        tasks_.clear();
        for (auto& task : tasks) {
            task();
        }
        return tasks.size();
    }

private:
    std::vector<std::function<void()>> tasks_;
};

} // namespace varnel_test
