// Supervision of the real server, run from an app folder of its own: a killed server started again after the
// gap, a server that proves the token adopted, an impostor on the port reported once and never sent the
// token, a listener of a replaced copy stopped. Checks run one at a time on a clock the test moves.

#include "common/identity.hpp"
#include "supervision_fixture.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_http.hpp"

#include <csignal>
#include <fstream>

namespace {

using namespace agent_test;

const agent_test::CopiedAppFolder::Script sleeper{"#!/bin/sh\nexec sleep 600\n"};

TEST_F(Supervision, AKilledServerIsStartedAgainOnceTheGapHasPassed) {
    agent_test::CopiedAppFolder app;
    server::Supervisor supervisor(settings_for(app));
    EXPECT_EQ(supervisor.check(), server::Supervisor::Next::in_a_while);
    const auto first = supervisor.child();
    ASSERT_TRUE(first);
    EXPECT_EQ(lines(), Lines{started_line(*first)});
    ASSERT_TRUE(eventually([&] { return proven(); })) << log_text();

    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    advance(5s);
    // The check that sees it gone comes less than 10 s after its start: nothing is started yet.
    ASSERT_TRUE(eventually([&] {
        supervisor.check();
        return !supervisor.child();
    }));
    advance(4900ms);
    supervisor.check();
    EXPECT_FALSE(supervisor.child());
    EXPECT_EQ(count("server: started"), 1U);

    advance(100ms);
    supervisor.check();
    const auto second = supervisor.child();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(lines(), (Lines{started_line(*first), started_line(*second)}));
    EXPECT_TRUE(eventually([&] { return proven(); })) << log_text();
}

TEST_F(Supervision, AServerThatProvesTheTokenIsAdoptedAndLeftRunning) {
    agent_test::CopiedAppFolder app;
    // Left by an earlier agent of this same install.
    const auto earlier = earlier_server(app.exe());
    ASSERT_TRUE(eventually([&] { return proven(); })) << earlier->out() << earlier->err();

    server::Supervisor supervisor(settings_for(app));
    for (int check = 0; check < 3; ++check) {
        EXPECT_EQ(supervisor.check(), server::Supervisor::Next::in_a_while);
        advance(10s);
    }
    EXPECT_FALSE(supervisor.child());
    EXPECT_EQ(lines(), Lines{});
    EXPECT_TRUE(earlier->running());
}

TEST_F(Supervision, AnImpostorOnThePortIsReportedOnceAndNeverSentTheToken) {
    struct Case {
        std::string name;
        bool token_exists;
    } cases[] = {{"with a token", true}, {"without any token", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = "5f" + std::string(62, 'a');
        std::filesystem::remove(data_ / "token");
        if (c.token_exists) {
            std::ofstream(data_ / "token") << token << "\n";
        }
        varnel_test::FakeHttp impostor;
        // It answers /health with success, and with a proof of some other key.
        impostor.route("GET", "/health", [](const varnel_test::RecordedRequest& request) {
            const auto at = request.target.find("challenge=");
            const std::string challenge = at == std::string::npos ? "" : request.target.substr(at + 10);
            const std::string proof = varnel::identity::proof(std::string(64, '0'), challenge);
            return varnel_test::Reply::json(200, R"({"ok":true,"model":"en-us","proof":")" + proof + "\"}");
        });
        const auto port = impostor.port();
        set_url(impostor.url());
        lines_.clear();

        agent_test::CopiedAppFolder app(sleeper);
        server::Supervisor supervisor(settings_for(app));
        for (int check = 0; check < 3; ++check) {
            EXPECT_EQ(supervisor.check(), server::Supervisor::Next::in_a_while);
            advance(10s);
        }
        EXPECT_EQ(lines(), Lines{fmt::format("server: something on :{} answers but can't prove it holds the "
                                             "token; nothing is sent to it",
                                             port)});
        EXPECT_FALSE(supervisor.child());
        const auto requests = impostor.requests();
        EXPECT_EQ(requests.size(), 3U);
        for (const auto& request : requests) {
            EXPECT_EQ(request.path, "/health");
            EXPECT_FALSE(request.authorization);
            EXPECT_EQ(request.target.find(token), std::string::npos);
            EXPECT_EQ(request.body.find(token), std::string::npos);
            for (const auto& [name, value] : request.headers) {
                EXPECT_EQ(value.find(token), std::string::npos) << name;
            }
        }
    }
}

TEST_F(Supervision, AListenerOfAReplacedCopyIsStoppedAndTheNextCheckFollowsAtOnce) {
    agent_test::CopiedAppFolder app;
    const auto earlier = earlier_server(app.exe());
    ASSERT_TRUE(eventually([&] { return proven(); })) << earlier->out() << earlier->err();
    // The update puts another program at the app's path.
    app.replace_program(fmt::format("#!/bin/sh\nexec {} \"$@\"\n", varnel_test::built::desktop_bin));

    server::Supervisor supervisor(settings_for(app));
    EXPECT_EQ(supervisor.check(), server::Supervisor::Next::at_once);
    EXPECT_TRUE(varnel_test::wait_process_gone(earlier->pid()));
    const auto exe = std::filesystem::canonical(app.exe());
    EXPECT_EQ(lines(), Lines{fmt::format("server: pid {} runs {} from before an update; stopping it",
                                         earlier->pid(), exe.string())});

    EXPECT_EQ(supervisor.check(), server::Supervisor::Next::in_a_while);
    const auto started = supervisor.child();
    ASSERT_TRUE(started);
    EXPECT_EQ(lines().back(), started_line(*started));
    EXPECT_TRUE(eventually([&] { return proven(); })) << log_text();
}

} // namespace
