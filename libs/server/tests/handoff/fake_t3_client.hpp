#pragma once
// The client of one T3 Code server for the launch tests, in this process, behind the real named connections:
// it lists the projects it is given, names the grant it is told, and answers each launch as scripted, calling
// the launch's guard on a worker thread of its own right before it "writes" the launch, as the real client
// does. It records what it sent and what the guard refused, and can hold launches until the test releases
// them.

#include "server/blocking.hpp"
#include "server/handoff/connections/client.hpp"

#include <boost/asio/thread_pool.hpp>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <variant>
#include <vector>

namespace launch_test {

namespace handoff = varnel_server::handoff;

// A project as T3 lists it, with its own id.
inline handoff::Project t3_project(std::string own_id = "proj-1", std::string name = "Acme") {
    return handoff::Project{.id = std::move(own_id), .name = std::move(name), .workspace_root = "/src/acme"};
}

class FakeT3Client final : public handoff::connections::Client {
    template <typename F> auto locked(F f) const {
        const std::lock_guard lock(mutex_);
        return f();
    }

public:
    // What one launch does once its guard passed: answer a receipt (the complete one when none is given),
    // fail, or end its task abnormally.
    struct Thrown {};
    using Answer = std::variant<std::monostate, handoff::Receipt, handoff::LaunchError, Thrown>;

    handoff::Outcome<void> usable() override { return {}; }
    handoff::Outcome<std::string> grant_namespace() override {
        return locked([&] {
            asked += 1;
            return grant;
        });
    }
    boost::asio::awaitable<handoff::Outcome<void>> pair(std::string) override {
        co_return handoff::Outcome<void>();
    }
    boost::asio::awaitable<handoff::Outcome<std::vector<handoff::Project>>>
    projects_with_budget(std::chrono::milliseconds) override {
        co_return locked([this] { return listed; });
    }
    handoff::Outcome<void> remove_credentials() override { return {}; }
    boost::asio::awaitable<std::expected<handoff::Receipt, handoff::LaunchError>>
    launch_guarded(handoff::Request request, handoff::Project project, std::string grant,
                   handoff::LaunchGuard guard) override {
        auto work = [this, request = std::move(request), project = std::move(project),
                     grant = std::move(grant),
                     guard = std::move(guard)] { return write_launch(request, project, grant, *guard); };
        auto ran = co_await varnel_server::blocking::run(pool_, std::move(work));
        if (!ran) {
            throw std::runtime_error(ran.error());
        }
        co_return std::move(*ran);
    }

    // Scripts the next launches' answers, in order; a launch beyond them answers the complete receipt.
    void answer(Answer next) {
        locked([&] { answers.push_back(std::move(next)); });
    }
    // Holds the launches from now on right before their guard, until `release`.
    void hold() {
        locked([&] { held = released.get_future().share(); });
    }
    void release() { released.set_value(); }
    std::size_t waiting() const {
        return locked([&] { return holding; });
    }
    std::vector<handoff::Request> sent() const {
        return locked([&] { return launched; });
    }
    std::vector<std::string> refused() const {
        return locked([&] { return refusals; });
    }
    // How often the grant namespace was asked for.
    std::size_t asked_namespace() const {
        return locked([&] { return asked; });
    }

    handoff::Outcome<std::vector<handoff::Project>> listed{std::vector{t3_project()}};
    handoff::Outcome<std::string> grant{"grant-1"};
    // Runs on the launch's worker right before the guard: what a test changes while the launch is on its way.
    std::function<void()> before_guard;

private:
    std::expected<handoff::Receipt, handoff::LaunchError>
    write_launch(const handoff::Request& request, const handoff::Project& project, const std::string&,
                 const std::function<handoff::Outcome<void>()>& guard) {
        std::optional<std::shared_future<void>> wait;
        locked([&] {
            wait = held;
            holding += 1;
        });
        if (wait) {
            wait->wait();
        }
        if (before_guard) {
            before_guard();
        }
        if (auto passed = guard(); !passed) {
            locked([&] { refusals.push_back(passed.error()); });
            return std::unexpected(handoff::LaunchError{.uncertain = false, .message = passed.error()});
        }
        Answer next = locked([&] {
            launched.push_back(request);
            Answer front;
            if (!answers.empty()) {
                front = std::move(answers.front());
                answers.pop_front();
            }
            return front;
        });
        if (std::holds_alternative<Thrown>(next)) {
            throw std::runtime_error("the coding app's worker broke down");
        }
        if (auto* failed = std::get_if<handoff::LaunchError>(&next)) {
            return std::unexpected(*failed);
        }
        if (auto* receipt = std::get_if<handoff::Receipt>(&next)) {
            return *receipt;
        }
        return handoff::Receipt{.thread_id = "t3-thread-" + std::to_string(sent().size()),
                                .run_id = "run-1",
                                .project_id = project.id,
                                .project_name = project.name,
                                .thread_url = std::nullopt,
                                .created_at = "2026-03-01T10:00:00.000Z",
                                .status = "created"};
    }

    mutable std::mutex mutex_;
    std::deque<Answer> answers;
    std::vector<handoff::Request> launched;
    std::vector<std::string> refusals;
    std::size_t asked = 0;
    std::promise<void> released;
    std::optional<std::shared_future<void>> held;
    std::size_t holding = 0;
    boost::asio::thread_pool pool_{2};
};

} // namespace launch_test
