// The server's routes, in process on a loopback port with the store's thread and the sync pool, while one
// recording's audio waits for a slow disk: `/health` answers, another recording's chunks are stored and
// acknowledged, and the waiting chunk is acknowledged only once its audio is on the disk.
#include "server/captures/captures.hpp"
#include "server/destinations/choice.hpp"
#include "server/http/app.hpp"
#include "server/http/listener.hpp"
#include "server/http/server.hpp"
#include "server/runtime.hpp"
#include "server/store/store.hpp"
#include "server/stt/service.hpp"
#include "slow_disk.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using slow_disk::SlowDisk;
using varnel_test::HttpClient;
using varnel_test::HttpResponse;

std::string capture_id(int n) {
    return fmt::format("{:08}-0000-4000-8000-{:012}", n, n);
}

class SlowDiskServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = varnel_server::store::Store::open(dir.path()).value();
        std::shared_ptr<varnel_server::stt::Stt> stt =
            varnel_server::stt::Stt::create(runtime.io().get_executor(), varnel_test::fake_stt_program(), 20s)
                .value();
        auto captures = varnel_server::captures::Captures::create(
            {runtime.io().get_executor(), &runtime.blocking(), &runtime.store(), &runtime.syncs()},
            std::move(store), stt, nullptr, nullptr, nullptr, {});
        auto app = std::make_shared<const varnel_server::http::App>(varnel_server::http::App{
            "unused", true, std::make_shared<const varnel_server::captures::Captures>(std::move(captures)),
            stt, varnel_server::destinations::Chosen(varnel_server::destinations::Chosen::None{})});
        auto listener = varnel_server::bind(runtime.io(), "127.0.0.1", 0);
        ASSERT_TRUE(listener) << listener.error().text;
        port_ = listener->local_endpoint().port();
        boost::asio::co_spawn(
            runtime.io(),
            varnel_server::http::serve(std::move(*listener), varnel_server::ServerLimits{}, app),
            boost::asio::detached);
    }

    std::optional<HttpResponse> request(const std::string& method, const std::string& target,
                                        const std::string& body = {}) {
        HttpClient client(port_);
        return client.request(method, target, {{"Content-Type", "application/octet-stream"}}, body);
    }
    void create(int n) {
        const json body{{"id", capture_id(n)},
                        {"device", fmt::format("watch {}", n)},
                        {"startedAt", "2026-03-01T10:00:00.000Z"}};
        HttpClient client(port_);
        const auto created =
            client.request("POST", "/captures", {{"Content-Type", "application/json"}}, body.dump());
        ASSERT_TRUE(created);
        ASSERT_EQ(created->status, 201) << created->body;
    }
    std::optional<HttpResponse> chunk(int n, int seq) {
        return request("POST", fmt::format("/captures/{}/chunks?seq={}", capture_id(n), seq),
                       std::string(16000, '\x10'));
    }
    std::int64_t counted(int n) {
        const auto read = request("GET", "/captures/" + capture_id(n));
        return read && read->status == 200 ? json::parse(read->body).value("audioBytes", std::int64_t{-1})
                                           : -1;
    }

    varnel_test::TempDir dir;
    varnel_server::Runtime runtime{2};
    int port_ = 0;
};

TEST_F(SlowDiskServer, AFileWaitingForTheDiskHoldsUpNeitherHealthNorAnotherRecording) {
    create(1);
    create(2);
    std::future<std::optional<HttpResponse>> waiting;
    {
        SlowDisk disk(1); // only the first sync waits
        waiting = std::async(std::launch::async, [&] { return chunk(1, 0); });
        ASSERT_TRUE(disk.began(1));

        const auto health = request("GET", "/health");
        ASSERT_TRUE(health) << "/health waited for the disk";
        EXPECT_EQ(health->status, 200);
        const auto other = chunk(2, 0);
        ASSERT_TRUE(other) << "another recording's chunk waited for the disk";
        EXPECT_EQ(other->status, 200) << other->body;
        EXPECT_EQ(json::parse(other->body)["ack"], 0);
        EXPECT_EQ(counted(2), 16000);

        EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout)
            << "acknowledged before it was on the disk";
        EXPECT_EQ(counted(1), 0) << "counted before it was on the disk";
    }
    const auto answered = waiting.get();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200) << answered->body;
    EXPECT_EQ(json::parse(answered->body)["ack"], 0);
    EXPECT_EQ(counted(1), 16000);
}

} // namespace
