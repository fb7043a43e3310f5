// An agent started by an earlier build's login item hands over to the current login item: registered when it
// may be, the earlier entry removed, started, and left for once the new agent answers on the socket within
// 10 s (an injected clock); otherwise it stays, saying why.

#include "prefs/handover.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace former = varnel_desktop::prefs::former;
namespace login_item = varnel_desktop::prefs::login_item;
namespace autostart = varnel_desktop::platform::session::autostart;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A listening socket at `path`, accepting nothing: a connection to it succeeds.
class Listener {
public:
    // The address is zeroed and at most one byte less than its size is copied, so the path stays
    // terminated. bind creates the socket file, and the backlog lets a client connect although
    // nobody accepts.
    explicit Listener(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    // Closing doesn't delete the socket file. A test that listens again at the same path has to
    // remove it first, or bind fails.
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    int fd_;
};

// Uses real entry files and a real socket in a temporary folder, while the clock and the start of
// the new agent are replaced by the functions set in handover().
class Handover : public testing::Test {
protected:
    // The handover, with the new agent answering once `answers_after` has passed on the test's clock.
    former::Handover handover(std::optional<std::chrono::milliseconds> answers_after) {
        former::Handover h;
        h.service_name = "legacy.varnel.background";
        h.bundled = true;
        h.login_item = &service_;
        h.autostart = autostart_;
        // Only counts the call and reports success. Whether an agent answers is decided
        // separately, by listener_.
        h.start = [this] {
            ++starts_;
            return true;
        };
        h.socket = socket_;
        // Time moves only when pause is called, so waiting out the ten seconds takes no real time.
        h.now = [this] { return start_ + elapsed_; };
        h.pause = [this, answers_after](std::chrono::milliseconds pause) {
            elapsed_ += pause;
            // The listener opens during the first pause that reaches the chosen time. The last
            // condition keeps later pauses from binding the path a second time.
            if (answers_after && elapsed_ >= *answers_after && !listener_) {
                listener_.emplace(socket_);
            }
        };
        h.line = [this](std::string_view line) { lines_.emplace_back(line); };
        return h;
    }

    // The entry an earlier build wrote for its login item.
    void write_earlier_entry(const std::string& label) const {
        fs::create_directories(autostart_);
        std::ofstream(autostart_ / (label + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Varnel\nExec=/usr/bin/env XPC_SERVICE_NAME=" << label
            << " /opt/Varnel.app/Contents/MacOS/varnel-desktop --agent\n";
    }

    varnel_test::TempDir dir_;
    fs::path autostart_ = dir_.path() / "autostart";
    // entry_ needs autostart_, and service_ below needs entry_, so these have to keep their order.
    autostart::Entry entry_ = login_item::entry_for(autostart_, "/opt/varnel/bin/varnel-desktop");
    login_item::AutostartService service_{entry_};
    fs::path socket_ = dir_.path() / "agent.sock";
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::milliseconds elapsed_{0};
    std::optional<Listener> listener_;
    int starts_ = 0;
    std::vector<std::string> lines_;
};

TEST_F(Handover, OnlyAnAgentOfAnEarlierLoginItemInAnAppFolderHandsOver) {
    // Names that are close but wrong, one of them the right label with a trailing space: the match
    // is exact. The rest of the setup would allow a handover, so only the name can be the reason
    // for refusing.
    const std::optional<std::string> names[] = {std::nullopt, "mac.varnel.agent", "varnel-background",
                                                "legacy.varnel.background ", "app.varnel.Varnel"};
    for (const auto& name : names) {
        auto h = handover(0ms);
        h.service_name = name;
        EXPECT_FALSE(former::agent_handover(true, h)) << name.value_or("(unset)");
    }
    auto outside = handover(0ms);
    outside.bundled = false;
    EXPECT_FALSE(former::agent_handover(true, outside));
    // A refusal comes before any effect: nothing started, no entry written, no line logged.
    EXPECT_EQ(starts_, 0);
    EXPECT_EQ(autostart::state(entry_), autostart::State::missing);
    EXPECT_TRUE(lines_.empty());
}

TEST_F(Handover, TheNewAgentMustAnswerWithinTenSeconds) {
    struct Case {
        std::optional<std::chrono::milliseconds> answers_after;
        bool handed_over;
        const char* line;
    };
    // 9900 ms and 10500 ms lie on either side of the limit. In the 10500 ms case the listener
    // would open only after the wait has been given up, so the agent stays.
    const Case cases[] = {
        {0ms, true,
         "agent: varnel-background.desktop runs Varnel now; leaving legacy.varnel.background.desktop"},
        {9900ms, true,
         "agent: varnel-background.desktop runs Varnel now; leaving legacy.varnel.background.desktop"},
        {10500ms, false,
         "agent: varnel-background.desktop didn't start; staying as legacy.varnel.background.desktop"},
        {std::nullopt, false,
         "agent: varnel-background.desktop didn't start; staying as legacy.varnel.background.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers_after ? c.answers_after->count() : -1);
        // Removing the entry makes each case register it afresh, and removing the socket file lets
        // the next listener bind.
        fs::remove_all(entry_.file.parent_path());
        fs::remove(socket_);
        listener_.reset();
        elapsed_ = 0ms;
        lines_.clear();
        // At 0 ms the agent is already answering before the handover starts, so no pause is needed
        // to open the listener.
        if (c.answers_after == 0ms) {
            listener_.emplace(socket_);
        }
        EXPECT_EQ(former::agent_handover(true, handover(c.answers_after)), c.handed_over);
        // This holds for the failed cases too: the new item stays registered when its agent
        // doesn't answer.
        EXPECT_EQ(autostart::state(entry_), autostart::State::enabled) << "the new item is registered first";
        EXPECT_LE(elapsed_, 10s);
        EXPECT_EQ(lines_, std::vector<std::string>{c.line});
    }
    EXPECT_EQ(starts_, 4);
    // With no socket path there is nowhere to look for an answer, which counts as the agent not
    // starting.
    auto without_socket = handover(0ms);
    without_socket.socket.reset();
    lines_.clear();
    EXPECT_FALSE(former::agent_handover(true, without_socket));
    EXPECT_EQ(
        lines_,
        std::vector<std::string>{
            "agent: varnel-background.desktop didn't start; staying as legacy.varnel.background.desktop"});
}

TEST_F(Handover, AnItemThatCantBeRegisteredKeepsThisAgent) {
    struct Case {
        const char* what;
        bool start_at_login;
        std::function<void()> prepare;
        std::vector<std::string> lines;
    };
    // Only the failed write logs a line. Starting at login being off, or an entry with
    // Hidden=true, ends the handover quietly. The write fails because a folder stands where the
    // temporary file should go.
    const Case cases[] = {
        {"starting at login is off", false, [] {}, {}},
        {"the new item waits to be allowed",
         true,
         [this] {
             fs::create_directories(entry_.file.parent_path());
             std::ofstream(entry_.file)
                 << "[Desktop Entry]\nHidden=true\nExec=" << autostart::exec_value(entry_.command);
         },
         {}},
        {"the entry can't be written",
         true,
         [this] { fs::create_directories(fs::path(entry_.file.string() + ".tmp")); },
         {"agent: couldn't register the login item under its new label: couldn't write " +
          entry_.file.string() + ".tmp: Is a directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(entry_.file.parent_path());
        lines_.clear();
        c.prepare();
        // Written after prepare, so the check below shows that a handover that fails to register
        // leaves this entry in place.
        write_earlier_entry("legacy.varnel.background");
        EXPECT_FALSE(former::agent_handover(c.start_at_login, handover(0ms)));
        EXPECT_EQ(lines_, c.lines);
        EXPECT_TRUE(fs::exists(autostart_ / "legacy.varnel.background.desktop")) << "the earlier item stays";
    }
    EXPECT_EQ(starts_, 0);
}

TEST_F(Handover, EitherEarlierBuildsEntryGivesWayToTheCurrentOne) {
    for (const std::string label : {"mac.varnel.background", "legacy.varnel.background"}) {
        SCOPED_TRACE(label);
        fs::remove_all(autostart_);
        lines_.clear();
        write_earlier_entry(label);
        // This already listens, so the answer must be found before any pause. A pause would open
        // listener_ on the same path, and its bind check would fail.
        const Listener current(socket_);
        auto h = handover(0ms);
        h.service_name = label;
        EXPECT_TRUE(former::agent_handover(true, h));
        EXPECT_EQ(autostart::state(entry_), autostart::State::enabled);
        EXPECT_FALSE(fs::exists(autostart_ / (label + ".desktop")));
        EXPECT_EQ(lines_,
                  std::vector<std::string>{"agent: varnel-background.desktop runs Varnel now; leaving " +
                                           label + ".desktop"});
        // The socket file outlives its listener, so it is removed for the next label.
        fs::remove(socket_);
    }
    EXPECT_EQ(starts_, 2);
}

TEST(StartLoginItemAgent, RunsTheProgramAsTheCurrentLoginItemsAgent) {
    varnel_test::TempDir dir;
    // A child inherits this variable unless it is taken out, so the script can show whether the
    // earlier label was passed on.
    const varnel_test::ScopedEnv earlier("XPC_SERVICE_NAME", "legacy.varnel.background");
    const fs::path program = dir.path() / "varnel desktop";
    const fs::path out = dir.path() / "started";
    // The script writes to a temporary name and then renames it, so the wait below, which only
    // looks for the file, can't catch it half written. The space in the program's name shows that
    // the path is passed whole.
    std::ofstream(program) << "#!/bin/sh\necho \"$XPC_SERVICE_NAME $*\" > '" << out.string() << ".tmp'\nmv '"
                           << out.string() << ".tmp' '" << out.string() << "'\n";
    ::chmod(program.c_str(), 0755);
    ASSERT_TRUE(former::start_login_item_agent(program));
    // The start doesn't wait for the program to finish, so the test polls for its output, for up
    // to 60 s.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // The leading space is the one after the variable in the echo: with the variable empty, only
    // the space and the arguments remain.
    EXPECT_EQ(varnel_test::read_file(out), " --agent --login-item\n") << "without the earlier label";
}

} // namespace
