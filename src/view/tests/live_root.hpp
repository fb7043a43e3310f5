#pragma once
// The root view against the real `varnel-desktop --server` with the echo agent on loopback: the server
// started (and stopped, and started again on the same port) by the test, the view built in a window of its
// own with preferences in a private folder, and requests straight to the server for what the watch or
// another device would do.

#include "prefs/global.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"
#include "view/look/theme_registry.hpp"
#include "view/shell/root_view.hpp"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace varnel_desktop::view::testing {

inline constexpr int server_wait_ms = 30000;
inline const std::string server_token = "5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c";

// Themes and modes are not what these tests look at.
class QuietLook final : public prefs::Look {
public:
    bool holds(std::string_view) const override { return true; }
    void use(const prefs::Variants&) override {}
    prefs::Mode system_mode() const override { return prefs::Mode::light; }
    void set_mode(prefs::Mode, std::optional<prefs::WindowId>) override {}
};

class LiveRoot : public ::testing::Test {
protected:
    LiveRoot();
    ~LiveRoot() override;

    // Starts the server, on the port it had before when it ran already.
    void start_server(const varnel_test::ServerProcess::Env& extra = {});
    void stop_server();
    // Builds the view in its own window, pointed at the server.
    shell::RootView& open_view(std::chrono::milliseconds width_save_delay = std::chrono::milliseconds(500));

    nlohmann::json raw(const std::string& method, const std::string& target, const std::string& body = {},
                       const std::string& type = "application/json");
    // A typed message from another device: its thread's id.
    std::string say(const std::string& text, const std::optional<std::string>& thread = std::nullopt);
    // A recording of the watch, ended and held as a draft.
    void record_draft(const std::string& capture_id);
    // Waits until `done` holds of the view's state; false when the time ran out.
    bool wait_state(const std::function<bool(const model::state::Varnel&)>& done,
                    int limit_ms = server_wait_ms);
    const api::Conversation* shown(const std::string& thread) const;

    varnel_test::TempDir data_;
    varnel_test::TempDir home_;
    std::optional<varnel_test::ServerProcess> server_;
    int port_ = 0;
    std::optional<varnel_test::ScopedEnv> url_;
    varnel_test::ScopedEnv token_{"VARNEL_TOKEN", server_token};
    varnel_test::ScopedEnv config_{"XDG_CONFIG_HOME", home_.path().string()};
    QuietLook look_;
    std::unique_ptr<prefs::Global> prefs_;
    std::unique_ptr<QWidget> window_;
    shell::RootView* root_ = nullptr;
    // For the views opened after they are set.
    std::chrono::milliseconds delete_disarm_after_{5000};
    // The feed's waits between attempts, first and longest.
    std::chrono::milliseconds feed_retry_{1000};
    std::chrono::milliseconds feed_longest_retry_{10000};
    // The theme the window is drawn in; none for the built-in light one.
    const look::Theme* theme_ = nullptr;
};

} // namespace varnel_desktop::view::testing
