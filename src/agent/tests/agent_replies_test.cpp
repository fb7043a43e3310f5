// End to end on loopback: the real server with the echo agent, the real agent and the relay double, with a
// watch and a phone paired through the relay. A typed message's reply, an approval request, its answer and
// the turn's reply reach the relay as one sealed `notify` per device each, with their exact texts, and
// nothing is told twice when the server is killed and started again with a new token and shows the same
// replies once more.

#include "common/text.hpp"
#include "control_client.hpp"
#include "prefs/prefs.hpp"
#include "relay/pairing/session.hpp"
#include "relay/store/store.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/device/device_sim.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/relay/relay_double.hpp"
#include "tests/support/server_process.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using agent_test::ControlClient;
using nlohmann::json;
using varnel_test::eventually;
using varnel_test::RelayDouble;
using varnel_test::ServerProcess;
using varnel_test::TempDir;
namespace prefs = varnel_desktop::prefs;
namespace relay = varnel_desktop::relay;
namespace proto = varnel_relay_proto;
using Header = proto::Header;

// The text under the key; empty when it is absent or null.
std::string text_of(const json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The part of a notification that only its device can open.
struct Sealed {
    std::string thread_id;
    std::string title;
    std::string body;
    std::optional<std::string> approval;

    friend bool operator==(const Sealed&, const Sealed&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Sealed& s) {
        return out << s.thread_id << " | " << s.title << " | " << s.body << " | " << s.approval.value_or("-");
    }
};

// What a device got: the part the relay reads and the part it opened.
struct Told {
    Header::Notify visible;
    Sealed sealed;
};

class AgentReplies : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_server(0));
        std::filesystem::create_directories(folder());
        ASSERT_NO_FATAL_FAILURE(pair(watch_, "dev-watch-1"));
        ASSERT_NO_FATAL_FAILURE(pair(phone_, "dev-phone-1"));
        save_prefs();
        ASSERT_NO_FATAL_FAILURE(start_agent());
        // The replies thread follows the feed before anything happens there.
        ASSERT_TRUE(server_->wait_for_output("GET /events → 200")) << agent_->err();
    }

    // The server makes its own token; the agent finds it in the same data folder.
    void start_server(int port) {
        server_.emplace(varnel_test::built::desktop_bin,
                        varnel_test::with_fake_stt({{"VARNEL_PORT", std::to_string(port)},
                                                    {"VARNEL_DATA_DIR", data_.path().string()},
                                                    {"VARNEL_DESTINATION", "echo"},
                                                    {"VARNEL_LOG", "debug"}}));
        port_ = server_->wait_for_port().value_or(0);
        ASSERT_NE(port_, 0) << server_->err();
    }

    void start_agent() {
        agent_.emplace(varnel_test::built::desktop_bin,
                       ServerProcess::Env{{"HOME", home_.path().string()},
                                          {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                                          {"XDG_STATE_HOME", (home_.path() / "state").string()},
                                          {"VARNEL_DATA_DIR", data_.path().string()},
                                          {"VARNEL_LAN_PORT", "0"}},
                       std::vector<std::string>{"--agent"});
        ASSERT_TRUE(agent_->wait_for_error("agent: listening on")) << agent_->err();
        app_.emplace(folder() / "agent.sock");
        ASSERT_TRUE(app_->connected());
        ASSERT_TRUE(agent_test::state_where(*app_, [](const relay::RelayState& s) {
            return s.status == relay::Status{relay::Status::Connected{}};
        })) << agent_->err();
    }

    void save_prefs() const {
        prefs::Prefs settings;
        settings.server_url = "http://127.0.0.1:" + std::to_string(port_);
        settings.relay_enabled = true;
        settings.relay_url = relay_.url();
        settings.relay_token = "vrnm_account-token";
        settings.save_to(folder() / "preferences.json");
    }

    void pair(varnel_test::DeviceSim& device, const std::string& id) {
        relay::pairing::Session session("RELAY-CODE", 1'000);
        const auto reply = session.on_hello(varnel_test::bytes(device.hello()));
        ASSERT_TRUE(reply && device.take_hello_reply(*reply));
        ASSERT_TRUE(session.on_reveal(varnel_test::bytes(device.reveal())));
        auto paired = session.device(id, "2026-12-17T06:00:00.000Z");
        ASSERT_TRUE(paired);
        auto store = relay::store::Store::load_from(folder() / "relay.json");
        ASSERT_TRUE(store.add(std::move(*paired)).has_value());
        device.set_device_id(id);
    }

    std::string token() const {
        return std::string(varnel::text::trim(varnel_test::read_file(data_.path() / "token")));
    }
    json call(const std::string& method, const std::string& target, const json& body = nullptr) {
        varnel_test::Headers headers{{"Authorization", "Bearer " + token()}};
        if (!body.is_null()) {
            headers.emplace_back("Content-Type", "application/json");
        }
        const auto answer =
            varnel_test::http_request(port_, method, target, headers, body.is_null() ? "" : body.dump());
        EXPECT_TRUE(answer && answer->status < 300) << method << " " << target;
        return answer && !answer->body.empty() ? json::parse(answer->body, nullptr, false) : json();
    }
    std::string say(const std::string& text, const std::optional<std::string>& thread = std::nullopt) {
        json body{{"text", text}, {"device", "watch"}};
        if (thread) {
            body["conversationId"] = *thread;
        }
        return text_of(call("POST", "/messages", body), "id");
    }
    json capture(const std::string& id) { return call("GET", "/captures/" + id); }
    std::string thread_title(const std::string& thread) {
        for (const auto& listed : call("GET", "/conversations?hours=24&archived=all")) {
            if (text_of(listed, "id") == thread) {
                return text_of(listed, "title");
            }
        }
        return {};
    }

    std::vector<proto::Frame> notifies() const {
        std::vector<proto::Frame> found;
        for (auto& frame : relay_.received()) {
            if (varnel_test::is<Header::Notify>(frame)) {
                found.push_back(std::move(frame));
            }
        }
        return found;
    }
    // The `count` notifications after the first `skip`, one for each device in turn, opened by that device.
    std::vector<Told> told(std::size_t skip, std::size_t count) {
        EXPECT_TRUE(eventually([&] { return notifies().size() >= skip + count; })) << agent_->err();
        std::vector<Told> out;
        const auto frames = notifies();
        for (std::size_t i = skip; i < std::min(frames.size(), skip + count); ++i) {
            const auto& visible = std::get<Header::Notify>(frames[i].header.kind);
            const auto& device = visible.device_id == watch_.device_id() ? watch_ : phone_;
            const auto opened = device.open_notify(frames[i].body);
            EXPECT_TRUE(opened) << "sealed for " << visible.device_id;
            const auto text = opened.value_or(proto::NotifyText{});
            out.push_back({visible, Sealed{text.thread_id, text.title, text.body, text.approval}});
        }
        return out;
    }
    // One note, told to both devices.
    Told one_each(std::size_t skip) {
        auto pair = told(skip, 2);
        if (pair.size() != 2) {
            ADD_FAILURE() << "not told to both devices";
            return {};
        }
        std::vector<std::string> devices = {pair[0].visible.device_id, pair[1].visible.device_id};
        std::ranges::sort(devices);
        EXPECT_EQ(devices, (std::vector<std::string>{"dev-phone-1", "dev-watch-1"}));
        pair[1].visible.device_id = pair[0].visible.device_id;
        EXPECT_EQ(pair[0].visible, pair[1].visible);
        EXPECT_EQ(pair[0].sealed, pair[1].sealed);
        return pair[0];
    }
    // The reply's text as the note gives it: "Echo: " and the compact form, then the full reply when it
    // differs.
    std::string reply_text(const json& done) const {
        const std::string full = text_of(done, "reply");
        const std::string compact = text_of(done, "replyCompact");
        std::string text = "Echo: " + (compact.empty() ? full : compact);
        return full.empty() || full == compact || compact.empty() ? text : text + "\n\n" + full;
    }
    json when_done(const std::string& id) {
        json seen;
        EXPECT_TRUE(eventually([&] {
            seen = capture(id);
            return text_of(seen, "replyStatus") == "done";
        }));
        return seen;
    }

    std::filesystem::path folder() const { return home_.path() / "config" / "Varnel"; }

    TempDir data_;
    TempDir home_;
    int port_ = 0;
    std::optional<ServerProcess> server_;
    varnel_test::DeviceSim watch_{"Ada's Watch"};
    varnel_test::DeviceSim phone_{"Ada's iPhone"};
    RelayDouble relay_;
    std::optional<ServerProcess> agent_;
    std::optional<ControlClient> app_;
};

TEST_F(AgentReplies, RepliesAndApprovalsReachEachDeviceOnceAlsoAfterTheServerRestarts) {
    // Only the agent's own replies thread tells the devices: a socket client's note goes nowhere.
    ASSERT_TRUE(app_->write(R"({"NotifyReply":{"thread_id":"t","title":"Forged","thread_title":null,)"
                            R"("text":"x","approval":null}})"
                            "\n"));
    // A first message opens the thread; its title may come before or after the reply.
    const std::string first = say("hello from the wrist");
    ASSERT_FALSE(first.empty());
    const json first_done = when_done(first);
    const std::string thread = text_of(first_done, "conversationId");
    const Told reply = one_each(0);
    EXPECT_EQ(reply.visible.title, "Echo replied");
    EXPECT_EQ(reply.visible.body, "Tap to open the thread.");
    EXPECT_EQ(reply.visible.thread_id, thread);
    EXPECT_FALSE(reply.visible.approval || reply.visible.category || reply.visible.quiet);
    EXPECT_EQ(reply.sealed.thread_id, thread);
    EXPECT_EQ(reply.sealed.body, reply_text(first_done));
    EXPECT_FALSE(reply.sealed.approval);
    std::string title;
    ASSERT_TRUE(eventually([&] { return !(title = thread_title(thread)).empty(); }));
    EXPECT_TRUE(reply.sealed.title == title || reply.sealed.title == "Echo replied") << reply.sealed.title;

    // A request for approval, answered from the watch, then the turn's reply.
    const std::string second = say("please ask for approval", thread);
    const Told asked = one_each(2);
    const json pending = call("GET", "/approvals");
    ASSERT_EQ(pending.value("approvals", json::array()).size(), 1U) << pending.dump();
    const json approval = pending["approvals"][0];
    const std::string approval_id = text_of(approval, "id");
    EXPECT_EQ(asked.visible, (Header::Notify{.device_id = asked.visible.device_id,
                                             .title = "Echo needs your approval",
                                             .body = "Tap to see what it wants to run.",
                                             .thread_id = thread,
                                             .category = "VARNEL_APPROVAL",
                                             .approval = approval_id,
                                             .quiet = false}));
    EXPECT_EQ(asked.sealed, (Sealed{.thread_id = thread,
                                    .title = "Needs your approval · " + title,
                                    .body = text_of(approval, "reason") +
                                            (approval.value("risky", false) ? " (take a closer look)" : "") +
                                            "\n" + text_of(approval, "what"),
                                    .approval = approval_id}));

    call("POST", "/conversations/" + thread + "/approval",
         {{"id", approval_id}, {"choice", "once"}, {"device", "watch"}});
    const Told outcome = one_each(4);
    EXPECT_EQ(outcome.visible, (Header::Notify{.device_id = outcome.visible.device_id,
                                               .title = "Approval request updated",
                                               .body = "Tap to open the thread.",
                                               .thread_id = thread,
                                               .category = std::nullopt,
                                               .approval = approval_id,
                                               .quiet = true}));
    EXPECT_EQ(outcome.sealed,
              (Sealed{.thread_id = thread,
                      .title = "Approved once from Watch", // the server names the device that answered
                      .body = text_of(approval, "what"),
                      .approval = std::nullopt}));
    const json second_done = when_done(second);
    const Told answered = one_each(6);
    EXPECT_EQ(answered.visible.title, "Echo replied");
    EXPECT_EQ(
        answered.sealed,
        (Sealed{
            .thread_id = thread, .title = title, .body = reply_text(second_done), .approval = std::nullopt}));

    // The server killed and started again with a new token: the feed is read again, and the replies it
    // shows once more (marked read) are not told again; a new one is.
    server_->kill_hard();
    ASSERT_TRUE(agent_->wait_for_error("replies: ")) << agent_->err();
    std::filesystem::remove(data_.path() / "token");
    ASSERT_NO_FATAL_FAILURE(start_server(port_));
    ASSERT_TRUE(server_->wait_for_output("GET /events → 200")) << agent_->err();
    call("POST", "/conversations/" + thread + "/read", {{"read", true}});
    const std::string third = say("and once more", thread);
    const json third_done = when_done(third);
    const Told again = one_each(8);
    EXPECT_EQ(again.sealed.body, reply_text(third_done));
    EXPECT_EQ(notifies().size(), 10U) << "nothing told twice";
}

} // namespace
