// The thread operations over HTTP on the real program: what they answer, what they change in the store and
// what they announce on the feed.
#include "common/time.hpp"
#include "server/store/store.hpp"
#include "tests/support/event_stream.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using nlohmann::json;
using varnel_test::ServerProcess;
using varnel_test::TempDir;
namespace store = varnel_server::store;
namespace wire = varnel_server::wire;

namespace {

const std::filesystem::path program = VARNEL_DESKTOP_BIN;
const std::string token = "4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d";
const varnel_test::Headers bearer{{"Authorization", "Bearer " + token}};

std::string capture_id(int n) {
    return fmt::format("00000000-0000-4000-8000-{:012}", n);
}

// Thread 1 holds captures 1 (answered), 2 (answered) and 3 (no reply yet), all stored before the server
// starts.
class ThreadRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        {
            auto s = store::Store::open(data_.path()).value();
            for (int i = 1; i <= 3; ++i) {
                const auto when =
                    varnel::time::iso(varnel::time::Clock::now() - std::chrono::minutes(10 - i));
                const std::optional<std::string> thread =
                    i == 1 ? std::nullopt : std::optional<std::string>(capture_id(1));
                ASSERT_TRUE(s.create(capture_id(i), "watch", when, thread, false));
                ASSERT_TRUE(s.finish(capture_id(i), "note " + std::to_string(i)));
                if (i < 3) {
                    ASSERT_TRUE(s.set_dispatch(capture_id(i), "echo", std::nullopt, wire::ReplyStatus::done,
                                               "echo: note", "note"));
                }
            }
        }
        server_.emplace(program, varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                             {"VARNEL_DATA_DIR", data_.path().string()},
                                                             {"VARNEL_TOKEN", token}}));
        const auto port = server_->wait_for_port();
        ASSERT_TRUE(port) << server_->err();
        port_ = *port;
        feed_ = std::make_unique<varnel_test::EventStream>(port_, "/events", bearer);
        ASSERT_TRUE(feed_->head());
        ASSERT_EQ(feed_->next()->name, "model");
    }

    varnel_test::HttpResponse call(const std::string& method, const std::string& target,
                                   const std::string& body = {}) {
        varnel_test::Headers headers = bearer;
        if (!body.empty()) {
            headers.emplace_back("Content-Type", "application/json");
        }
        auto response = varnel_test::http_request(port_, method, target, headers, body);
        if (!response) {
            throw std::runtime_error("no answer to " + target);
        }
        return *response;
    }

    json stored(int n) { return json::parse(call("GET", "/captures/" + capture_id(n)).body); }

    // The next feed event, which must come soon; none when nothing came within a short wait.
    std::optional<varnel_test::SseEvent> announced(std::chrono::milliseconds wait = 5s) {
        return feed_->next(wait);
    }

    TempDir data_;
    std::optional<ServerProcess> server_;
    int port_ = 0;
    std::unique_ptr<varnel_test::EventStream> feed_;
};

} // namespace

TEST_F(ThreadRoutes, MarkReadChangesOnlyDoneRepliesWhoseMarkDiffers) {
    const std::string path = "/conversations/" + capture_id(1) + "/read";
    auto first = call("POST", path, R"({"captureIds":[")" + capture_id(2) + R"("]})");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(json::parse(first.body), json::parse(R"({"ok":true,"changed":[")" + capture_id(2) + R"("]})"));
    EXPECT_EQ(stored(2)["replyRead"], true);
    EXPECT_EQ(stored(1)["replyRead"], false);
    auto event = announced();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name, "");
    EXPECT_EQ(json::parse(event->data)["id"], capture_id(2));

    // An empty body reads every reply; the one without a reply and the one already read stay as they are.
    auto all = call("POST", path, "");
    ASSERT_EQ(all.status, 200) << all.body;
    EXPECT_EQ(json::parse(all.body)["changed"], json::array({capture_id(1)}));
    EXPECT_EQ(json::parse(announced()->data)["id"], capture_id(1));

    auto again = call("POST", path, R"({"read":true})");
    EXPECT_EQ(json::parse(again.body), json::parse(R"({"ok":true,"changed":[]})"));
    EXPECT_FALSE(announced(300ms)); // nothing changed, nothing announced

    auto unread = call("POST", path, R"({"read":false})");
    EXPECT_EQ(json::parse(unread.body)["changed"].size(), 2u);
}

TEST_F(ThreadRoutes, UnknownThreads) {
    const std::string unknown = capture_id(99);
    EXPECT_EQ(call("GET", "/conversations/" + unknown).body, R"({"error":"no such conversation"})");
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/archive"}, {"POST", "/unarchive"}, {"POST", "/read"}}) {
        const auto response = call(method, "/conversations/" + unknown + path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(response.body, R"({"error":"unknown conversation"})") << path;
    }
    EXPECT_FALSE(announced(300ms));
}

TEST_F(ThreadRoutes, ArchiveAndUnarchiveChangeTheStoreAndAnnounceIt) {
    const std::string thread = capture_id(1);
    const auto archived = call("POST", "/conversations/" + thread + "/archive");
    EXPECT_EQ(archived.status, 200);
    EXPECT_EQ(archived.body, R"({"ok":true})");
    EXPECT_EQ(json::parse(call("GET", "/conversations?archived=archived").body).size(), 1u);
    EXPECT_EQ(json::parse(announced()->data),
              json::parse(R"({"id":")" + thread + R"(","archived":true,"deleted":false,"title":"note 1"})"));
    EXPECT_EQ(call("POST", "/conversations/" + thread + "/unarchive").status, 200);
    EXPECT_EQ(json::parse(call("GET", "/conversations?archived=archived").body).size(), 0u);
    EXPECT_EQ(json::parse(announced()->data)["archived"], false);
}
