#pragma once
// One supervisor's world for a test: a port of its own, data and log folders, the service manager's fake, a
// clock that moves only when the test says, and the lines the supervisor logged.

#include "agent/server/server_supervision.hpp"
#include "app_folder.hpp"
#include "platform/session/services.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace agent_test {

using varnel_test::eventually;

namespace server = varnel_desktop::agent::server;
namespace stale = varnel_desktop::agent::server::stale;
namespace services = varnel_desktop::platform::session::services;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

inline const std::filesystem::path fakes = varnel_test::built::platform_fakes;

using varnel_test::free_port;

// One supervisor's world: its app folder, data and log folders, a port of its own, the service manager's
// fake, a clock that moves only when the test says, and the lines it logged.
class Supervision : public testing::Test {
protected:
    Supervision() {
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(data_);
    }

    server::Settings settings_for(const agent_test::CopiedAppFolder& app) {
        server::Settings settings;
        settings.bundle = *server::Bundle::locate(app.exe());
        settings.install = stale::Install::at(app.exe());
        settings.server_url = [this] {
            const std::lock_guard lock(mutex_);
            return url_;
        };
        settings.jobs = &jobs_;
        settings.token = [this] { return token(); };
        settings.log_folder = [this] { return std::optional(logs_); };
        settings.environment = environment();
        settings.clock = [this] {
            const std::lock_guard lock(mutex_);
            return now_;
        };
        settings.log = [this](std::string_view line) {
            const std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
        return settings;
    }

    // The test's environment for the child, with its own home and data folders and the echo agent.
    Lines environment() const {
        Lines entries;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text = *entry;
            if (!text.starts_with("HOME=") && !text.starts_with("VARNEL_")) {
                entries.emplace_back(text);
            }
        }
        entries.push_back("HOME=" + home_.string());
        entries.push_back("VARNEL_DATA_DIR=" + data_.string());
        entries.push_back("VARNEL_DESTINATION=echo");
        return entries;
    }

    std::optional<std::string> token() const {
        const std::string text = varnel_test::read_file(data_ / "token");
        const auto end = text.find_last_not_of(" \n");
        if (end == std::string::npos) {
            return std::nullopt;
        }
        return text.substr(0, end + 1);
    }

    void advance(std::chrono::milliseconds by) {
        const std::lock_guard lock(mutex_);
        now_ += by;
    }
    void set_url(std::string url) {
        const std::lock_guard lock(mutex_);
        url_ = std::move(url);
    }
    Lines lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count(std::string_view prefix) const {
        const auto all = lines();
        return std::ranges::count_if(all, [&](const auto& line) { return line.starts_with(prefix); });
    }
    std::string started_line(pid_t pid) const {
        return fmt::format("server: started the bundled varnel-server on :{} (pid {})", port_, pid);
    }
    std::string log_text() const { return varnel_test::read_file(logs_ / "server.log"); }

    bool proven() const { return server::probe(url_, token()).heard == server::Heard::proven; }

    // A real server from `program` with this test's data folder and port, as an earlier agent left it.
    std::unique_ptr<varnel_test::ServerProcess> earlier_server(const std::filesystem::path& program) const {
        return std::make_unique<varnel_test::ServerProcess>(
            program, varnel_test::with_fake_stt({{"VARNEL_PORT", std::to_string(port_)},
                                                 {"VARNEL_DATA_DIR", data_.string()},
                                                 {"VARNEL_DESTINATION", "echo"}}));
    }

    varnel_test::TempDir state_;
    std::filesystem::path home_ = state_.path() / "home";
    std::filesystem::path data_ = state_.path() / "data";
    std::filesystem::path logs_ = state_.path() / "logs";
    std::uint16_t port_ = free_port();

    varnel_test::ScopedEnv systemctl_log_{"FAKE_SYSTEMCTL_LOG", (state_.path() / "systemctl").string()};
    varnel_test::ScopedEnv active_jobs_{"FAKE_SYSTEMCTL_ACTIVE", ""};
    varnel_test::ScopedEnv systemctl_mode_{"FAKE_SYSTEMCTL_MODE", std::nullopt};
    services::SystemdJobs jobs_{{fakes / "systemctl", state_.path() / "units", 60s}};

    mutable std::mutex mutex_;
    std::string url_ = fmt::format("http://127.0.0.1:{}", port_);
    Clock::time_point now_ = Clock::now();
    Lines lines_;
};

} // namespace agent_test
