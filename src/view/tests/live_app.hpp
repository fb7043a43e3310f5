#pragma once
// The real app under `--ui-automation` against the real `varnel-desktop --server` with the echo agent, for
// tests that drive the whole window: the server started with the threads a test asks for, then the app in
// a home of its own; Quit Completely ends the app and its background agent at the end.

#include "tests/support/server_process.hpp"
#include "view/tests/driven_app.hpp"

#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::view::testing {

class LiveApp : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the server with one thread a text, newest last: their ids, in that order. `extra` is added to
    // the server's environment.
    std::vector<std::string> start_server(const std::vector<std::string>& threads,
                                          const varnel_test::ServerProcess::Env& extra = {});
    // Starts the app with these preferences (JSON) and waits until it shows the open thread.
    void start_app(const std::string& preferences = R"({"setup_hidden": true})",
                   const std::function<void(QProcessEnvironment&)>& adjust = {});

    nlohmann::json request(const std::string& method, const std::string& target,
                           const std::string& body = {});
    QString text_of(const QJsonObject& dump, const QString& name) const;

    varnel_test::TempDir data_;
    varnel_test::TempDir home_;
    std::optional<varnel_test::ServerProcess> server_;
    int port_ = 0;
    std::optional<DrivenApp> app_;
};

} // namespace varnel_desktop::view::testing
