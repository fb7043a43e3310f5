/*
 * Joins two processes for a test, a server and the app, by handing both the same port and token.
 * The server has to start first, since the port it reports is what the HTTP requests and the app's
 * environment are built from. Threads are posted straight to the server over HTTP, so they exist
 * before the app opens. From then on a test sends the app commands and reads its window back as
 * JSON dumps.
 */
#include "view/tests/live_app.hpp"

#include "tests/support/built_paths.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"

namespace varnel_desktop::view::testing {

namespace {

const std::string token = "7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d";

} // namespace

// A test that never started the app has nothing to quit. Otherwise the app must accept the command
// and also exit with 0.
void LiveApp::TearDown() {
    if (app_) {
        EXPECT_EQ(app_->send("click varnel::QuitCompletely")["ok"], true);
        EXPECT_EQ(app_->finish(), 0) << app_->errors();
    }
}

std::vector<std::string> LiveApp::start_server(const std::vector<std::string>& threads,
                                               const varnel_test::ServerProcess::Env& extra) {
    // Port 0 lets the system pick a free one, and the real number is read back below.
    varnel_test::ServerProcess::Env env{{"VARNEL_PORT", "0"},
                                        {"VARNEL_DATA_DIR", data_.path().string()},
                                        {"VARNEL_TOKEN", token},
                                        {"VARNEL_DESTINATION", "echo"}};
    // Inserting keeps a name that is already there, so `extra` can add variables but not replace
    // these four.
    env.insert(extra.begin(), extra.end());
    server_.emplace(varnel_test::built::desktop_bin, varnel_test::with_fake_stt(std::move(env)));
    const auto port = server_->wait_for_port();
    EXPECT_TRUE(port) << server_->err();
    port_ = port.value_or(0);
    std::vector<std::string> ids;
    for (const std::string& text : threads) {
        ids.push_back(request("POST", "/messages", nlohmann::json{{"text", text}}.dump())
                          .value("conversationId", std::string()));
    }
    return ids;
}

void LiveApp::start_app(const std::string& preferences,
                        const std::function<void(QProcessEnvironment&)>& adjust) {
    // `adjust` runs last, so it can override anything set here.
    QProcessEnvironment env = DrivenApp::environment(home_.path(), port_, token, preferences);
    if (adjust) {
        adjust(env);
    }
    app_.emplace(varnel_test::built::desktop_bin, env);
    ASSERT_EQ(app_->send("painted")["ok"], true) << app_->errors();
    const QJsonObject open = app_->dump_until([](const QJsonObject& d) {
        return shown(d, "thread-title") && shown(d, "composer") && shown(d, "conversations");
    });
    ASSERT_TRUE(shown(open, "composer")) << app_->errors();
}

nlohmann::json LiveApp::request(const std::string& method, const std::string& target,
                                const std::string& body) {
    const auto answer = varnel_test::http_request(
        port_, method, target, {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
        body);
    EXPECT_TRUE(answer && answer->status < 300) << method << " " << target;
    // Text that isn't JSON gives a discarded value instead of throwing, and no answer at all gives
    // null.
    return answer ? nlohmann::json::parse(answer->body, nullptr, false) : nlohmann::json();
}

QString LiveApp::text_of(const QJsonObject& dump, const QString& name) const {
    const auto widget = find_named(dump["windows"].toArray(), name);
    // A missing widget reads as empty text, so a polling condition may ask before the widget
    // exists.
    return widget ? (*widget)["text"].toString() : QString();
}

} // namespace varnel_desktop::view::testing
