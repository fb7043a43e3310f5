/*
 * Hosts the root view inside the test process while the server runs as a process of its own.
 * Starting the server records its port and publishes the address as VARNEL_URL; the HTTP helpers
 * then write to the server directly, past the view. What reaches the view is read from its state,
 * by polling while events are processed. The server must be up before a request is made, and the
 * view open before its state is waited on or read.
 */
#include "view/tests/live_root.hpp"

#include "tests/support/built_paths.hpp"

#include <QVBoxLayout>

namespace varnel_desktop::view::testing {

using nlohmann::json;

LiveRoot::LiveRoot() {
    const auto file = home_.path() / "preferences.json";
    // The setup card is not what these tests look at: with it, no thread opens by itself.
    prefs::Prefs start;
    start.setup_hidden = true;
    // Work handed to this callback is queued for the event loop, so it runs once the test
    // processes events and not inside the call that asked for it.
    prefs_ = std::make_unique<prefs::Global>(std::move(start), file, look_,
                                             [](std::function<void()> work) { QTimer::singleShot(0, work); });
}

// The window goes first: the root view in it holds a reference to the preferences and may still be
// talking to the server.
LiveRoot::~LiveRoot() {
    window_.reset();
    stop_server();
}

void LiveRoot::start_server(const varnel_test::ServerProcess::Env& extra) {
    // The port of an earlier start is asked for again, with the same data folder, so a test can
    // stop the server and bring it back at the same address.
    varnel_test::ServerProcess::Env env{{"VARNEL_PORT", std::to_string(port_)},
                                        {"VARNEL_DATA_DIR", data_.path().string()},
                                        {"VARNEL_TOKEN", server_token},
                                        {"VARNEL_DESTINATION", "echo"}};
    // What the test gives wins over the defaults, the echo agent's included.
    for (const auto& [name, value] : extra) {
        env.insert_or_assign(name, value);
    }
    server_.emplace(varnel_test::built::desktop_bin, varnel_test::with_fake_stt(std::move(env)));
    const auto port = server_->wait_for_port();
    ASSERT_TRUE(port) << server_->err();
    port_ = *port;
    url_.reset();
    url_.emplace("VARNEL_URL", "http://127.0.0.1:" + std::to_string(port_));
}

// Does nothing when no server is running, so a test may stop it and the destructor can still call
// this. The port and data folder stay for the next start.
void LiveRoot::stop_server() {
    if (server_) {
        server_->kill_hard();
        server_.reset();
    }
}

shell::RootView& LiveRoot::open_view(std::chrono::milliseconds width_save_delay) {
    window_ = std::make_unique<QWidget>();
    window_->resize(1000, 700);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    root_ =
        new shell::RootView(*prefs_,
                            {.theme = [this]() -> const look::Theme& {
                                 return theme_ != nullptr ? *theme_ : look::default_theme(prefs::Mode::light);
                             },
                             .width_save_delay = width_save_delay,
                             .delete_disarm_after = delete_disarm_after_,
                             .feed_first_retry = feed_retry_,
                             .feed_longest_retry = feed_longest_retry_},
                            window_.get());
    layout->addWidget(root_);
    window_->show();
    return *root_;
}

json LiveRoot::raw(const std::string& method, const std::string& target, const std::string& body,
                   const std::string& type) {
    varnel_test::Headers headers{{"Authorization", "Bearer " + server_token}};
    if (!body.empty()) {
        headers.emplace_back("Content-Type", type);
    }
    const auto answer = varnel_test::http_request(port_, method, target, headers, body);
    EXPECT_TRUE(answer) << method << " " << target;
    // An empty body gives null, as a failed request does; a malformed one gives a discarded value.
    return answer && !answer->body.empty() ? json::parse(answer->body, nullptr, false) : json();
}

// Without a thread the message begins a new one; passing the returned id to a second call adds a
// turn to it.
std::string LiveRoot::say(const std::string& text, const std::optional<std::string>& thread) {
    json body{{"text", text}};
    if (thread) {
        body["conversationId"] = *thread;
    }
    const json sent = raw("POST", "/messages", body.dump());
    EXPECT_TRUE(sent.contains("conversationId")) << sent.dump();
    return sent.value("conversationId", std::string());
}

// The three requests go in order under one id: open the capture, send its sound as chunk 0, then
// end it with a count of 1 to match.
void LiveRoot::record_draft(const std::string& capture_id) {
    raw("POST", "/captures",
        json{{"id", capture_id}, {"device", "watch"}, {"startedAt", "2026-03-01T10:00:00.000Z"}}.dump());
    raw("POST", "/captures/" + capture_id + "/chunks?seq=0", varnel_test::spoken("turn on the lights"),
        "application/octet-stream");
    raw("POST", "/captures/" + capture_id + "/end", json{{"chunkCount", 1}, {"hold", true}}.dump());
}

bool LiveRoot::wait_state(const std::function<bool(const model::state::Varnel&)>& done, int limit_ms) {
    // Events are processed between the checks, which lets the view's state move on; the result is
    // false if the limit passes first.
    return QTest::qWaitFor([&] { return done(root_->state()); }, limit_ms);
}

// Asks the view and not the server, so a thread just posted may need a wait first.
const api::Conversation* LiveRoot::shown(const std::string& thread) const {
    return root_->state().thread(thread);
}

} // namespace varnel_desktop::view::testing
