#pragma once
// The Diagnostics page, which takes the Settings screen over from the About page: the diagnostics report of
// this computer exactly as it would be sent, made once when the page opens (the crash store's records and
// the crash reports taken in with them, cut to size), with Send to Varnel and Save to File… beside where a
// send would go. What is shown is what is saved and sent. One send at a time, and none after one went
// through; a sent report's crash records leave the store. Its back control, and Escape on the screen, go back
// to About. Each opening makes a new page and a new report.
//
// Usage:
//     screen->take_over(SettingsScreen::TakeOver::diagnostics,
//                       new DiagnosticsPage(DiagnosticsSources::system(prefs.get()), palette));

#include "diagnostics/report/app_info.hpp"
#include "diagnostics/report/report.hpp"
#include "diagnostics/report/target.hpp"
#include "diagnostics/store.hpp"
#include "prefs/prefs.hpp"
#include "redaction/known.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/settings/diagnostics_page.hpp"
#include "view/settings/take_over_page.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace varnel_desktop::view::settings {

// What the page is made from and reaches; a test gives its own.
struct DiagnosticsSources {
    prefs::Prefs prefs;  // as they are when the page opens
    std::uint64_t now{}; // ms since the epoch
    // The crash store; none without a home folder, and then no crash is gathered at all.
    std::optional<diagnostics::Store> store{};
    std::optional<std::filesystem::path> reports{};
    std::function<varnel_redaction::Known(const prefs::Prefs&)> known_of{};
    std::function<diagnostics::report::AppInfo()> app{};
    // Worked out on the background pool, once.
    std::function<std::expected<diagnostics::report::Target, std::string>(const prefs::Prefs&)> target_of{};
    // Asks where to save, starting at `suggested`; none when the user cancels.
    std::function<std::optional<std::filesystem::path>(QWidget* parent,
                                                       const std::filesystem::path& suggested)>
        ask_where{};
    // The folder a saved report is suggested in.
    std::filesystem::path save_folder{};
    std::string contact{};

    // This computer's store, crash reports, keyring, system and save dialog; the Downloads folder, else home.
    static DiagnosticsSources system(const prefs::Prefs& prefs);
};

class DiagnosticsPage final : public TakeOverPage {
    Q_OBJECT

public:
    DiagnosticsPage(DiagnosticsSources sources, const model::look::Palette& palette,
                    QWidget* parent = nullptr);

    // The two buttons.
    void send();
    void save();

    const diagnostics::report::Report& report() const { return report_; }
    const model::settings::DiagnosticsState& state() const { return state_; }

signals:
    // The page has drawn a change of its state.
    void drawn();

private:
    QWidget* make_bar(const model::look::Palette& palette);
    QWidget* make_body(const model::look::Palette& palette);
    void find_target();
    void render();

    DiagnosticsSources sources_;
    model::look::Palette palette_;
    diagnostics::report::Report report_;
    // The record files of the crashes still in the report.
    std::vector<std::filesystem::path> crash_files_;
    model::settings::DiagnosticsState state_;
    std::optional<diagnostics::report::Target> target_;
    QPushButton* send_ = nullptr;
    QLabel* target_line_ = nullptr;
    QLabel* status_line_ = nullptr;
};

} // namespace varnel_desktop::view::settings
