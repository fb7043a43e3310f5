// Thread titles from the real server when the title helper fails at once: many threads opened in quick
// succession each get the heuristic title, and the server keeps running while their helper runs end side by
// side on its worker threads.
#include "server_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// Keeps the calling thread, and so a server started from it, on two of its processors: the server's many
// workers then take turns on them as on a small, loaded machine, where a helper run's operations end on
// different threads in quick succession.
class OnTwoProcessors {
public:
    OnTwoProcessors() {
        CPU_ZERO(&saved_);
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) {
            return;
        }
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &two);
                ++kept;
            }
        }
        pinned_ = ::sched_setaffinity(0, sizeof two, &two) == 0;
    }
    ~OnTwoProcessors() {
        if (pinned_) {
            ::sched_setaffinity(0, sizeof saved_, &saved_);
        }
    }
    OnTwoProcessors(const OnTwoProcessors&) = delete;
    OnTwoProcessors& operator=(const OnTwoProcessors&) = delete;

private:
    cpu_set_t saved_;
    bool pinned_ = false;
};

class TitlesServer : public server_test::ServerTest {
protected:
    std::string title_of(const std::string& thread) {
        const auto answer = request("GET", "/conversations/" + thread);
        return answer.status == 200 ? json::parse(answer.body).value("title", "") : "";
    }
};

TEST_F(TitlesServer, ManyThreadsOpenedAtOnceAreTitledWhenTheHelperFailsAtOnce) {
    {
        const OnTwoProcessors small_machine;
        start_server({{"VARNEL_DESTINATION", "echo"}, {"VARNEL_TITLE_BIN", "/bin/false"}});
    }
    constexpr int threads = 24;
    std::vector<std::string> opened;
    for (int n = 0; n < threads; ++n) {
        const json body{{"text", fmt::format("please water the plants in room {} today. thanks", n)},
                        {"device", "desktop"}};
        const auto answer = request("POST", "/messages", body.dump());
        ASSERT_EQ(answer.status, 201) << answer.body << server_->err();
        opened.push_back(json::parse(answer.body)["id"]);
    }
    for (int n = 0; n < threads; ++n) {
        const std::string wanted = fmt::format("Water the plants in room {}", n);
        std::string seen;
        eventually([&] {
            if (!server_->running()) {
                return true;
            }
            seen = title_of(opened[n]);
            return seen == wanted;
        });
        ASSERT_TRUE(server_->running()) << server_->err();
        EXPECT_EQ(seen, wanted);
    }
    EXPECT_TRUE(server_->wait_for_error("/bin/false failed (exit status: 1)"));
}

} // namespace
