// The control socket served in this process: what a client is sent, where each command line goes, and which
// lines end the connection.

#include "agent/control/control_server.hpp"
#include "control_client.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/server_process.hpp"

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

namespace agent = varnel_desktop::agent;
namespace relay = varnel_desktop::relay;
namespace prefs = varnel_desktop::prefs;
using agent_test::ControlClient;
using varnel::async::Watch;
using namespace std::chrono_literals;

// What the routes were given, waited on from the test's thread.
class Seen {
public:
    // The runtime's side calls this while the test's thread waits. The lock ends with the inner
    // block, before the notify, so a woken waiter finds the mutex free.
    void add(std::string what) {
        {
            const std::lock_guard lock(mutex_);
            items_.push_back(std::move(what));
        }
        changed_.notify_all();
    }
    // Waits until an item holds `needle`; false when none does within a generous time.
    bool wait_for(const std::string& needle) {
        std::unique_lock lock(mutex_);
        // The wait evaluates the predicate with the mutex held, and `std::mutex` is not recursive,
        // so `holds` must not lock it itself. The predicate also runs before the first sleep: an
        // item added earlier is found at once.
        return changed_.wait_for(lock, 20s, [&] { return holds(needle); });
    }
    // A substring match, so a needle can leave out the line feed that `name_of` puts at the end of
    // a relayed command.
    bool holds(const std::string& needle) const {
        for (const auto& item : items_) {
            if (item.find(needle) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Hands out a copy, so a test can loop over it without the lock while the runtime goes on
    // adding.
    std::vector<std::string> items() const {
        const std::lock_guard lock(mutex_);
        return items_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> items_;
};

// The command in its written form, line feed included. Exact comparisons must therefore end in
// "\n", as the flood test's do.
std::string name_of(const relay::Command& command) {
    return relay::write_line(command);
}

class ControlServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The socket is listening before `SetUp` returns, so a test's client can connect at once,
        // even if the accept loop has not had its first turn yet.
        auto acceptor = agent::control::listen_private(io_, socket_);
        ASSERT_TRUE(acceptor) << acceptor.error();
        agent::config::ApplySources sources;
        // Loading the preferences is what shows that `ReloadPrefs` reached the apply route. The
        // callbacks copy the shared pointer, so what they record into lives as long as they do.
        sources.load_prefs = [seen = seen_] {
            seen->add("apply");
            return prefs::Prefs{};
        };
        // A plain pointer to the fixture's member: `cache_` has to outlive the runtime, which it
        // does because `TearDown` joins the thread before members are destroyed.
        sources.cache = &cache_;
        agent::control::Routes routes{
            .relay = commands_,
            .apply = agent::config::Apply(Watch<relay::Config>(relay::Config{}),
                                          Watch<prefs::KeepAwake>(prefs::KeepAwake::on_ac),
                                          blocking_.get_executor(), std::move(sources)),
            .quit = [seen = seen_] { seen->add("quit"); },
            .updater =
                [seen = seen_](agent::control::UpdateRequest request) {
                    seen->add(request == agent::control::UpdateRequest::check ? "update check"
                                                                              : "update install");
                },
            .log = [seen = seen_](std::string_view line) { seen->add("log " + std::string(line)); },
        };
        // The last argument, 3, is the number of clients served at once; the test of the client
        // limit opens exactly that many. The bound slot is what lets `TearDown` end this loop.
        boost::asio::co_spawn(
            io_, agent::control::accept_clients(std::move(*acceptor), state_, std::move(routes), 3),
            boost::asio::bind_cancellation_slot(stop_.slot(), boost::asio::detached));
        // Stands in for the relay link by popping commands and recording them. The lambda takes
        // its pointers as parameters, not captures: parameters are kept in the coroutine's frame,
        // while the closure itself is gone once this statement ends.
        boost::asio::co_spawn(
            io_,
            [](std::shared_ptr<relay::tunnel::CommandQueue> queue, std::shared_ptr<Seen> seen,
               std::shared_ptr<Hold> hold) -> boost::asio::awaitable<void> {
                for (;;) {
                    // Both epochs are read before the flag and the queue are looked at. A push or
                    // a release that comes between the look and the `co_await` is then newer than
                    // the epoch waited on, and is not slept through.
                    const auto seen_queue = queue->changed.epoch();
                    const auto seen_release = hold->released.epoch();
                    // Checked before the queue, so that while held nothing is popped and pushed
                    // commands pile up to the bound.
                    if (hold->held.load()) {
                        co_await hold->released.wait(seen_release);
                    } else if (auto command = queue->try_pop()) {
                        // One command per turn, then back to the top: a hold set in the meantime
                        // takes effect before the next pop.
                        seen->add("relay " + name_of(*command));
                    } else if (queue->closed()) {
                        // Reached only when `try_pop` gave nothing. Returning here takes this
                        // coroutine's work off the runtime, which `io_.run()` needs in order to
                        // return.
                        co_return;
                    } else {
                        co_await queue->changed.wait(seen_queue);
                    }
                }
            }(commands_, seen_, hold_),
            boost::asio::detached);
        // Started last: `run()` returns as soon as there is no work, so both coroutines have to be
        // spawned first. This one thread runs every handler of `io_`.
        runner_ = std::thread([this] { io_.run(); });
    }
    // Ends the accept loop and the relay queue's reader; the clients are gone, so their sessions end too, and
    // the runtime runs out of work.
    void TearDown() override {
        // A cancellation signal is not thread-safe, so it is emitted on the runtime's thread,
        // where the accept loop runs, and not from the test's thread.
        boost::asio::post(io_, [this] { stop_.emit(boost::asio::cancellation_type::terminal); });
        // A held reader waits on the release and does not look at whether the queue is closed.
        // Without this call, a test that failed while holding would leave `join` waiting for ever.
        release_relay();
        commands_->close();
        // An assertion that fails in `SetUp` returns before the thread is started, and joining a
        // thread that never started throws.
        if (runner_.joinable()) {
            runner_.join();
        }
    }

    varnel_test::TempDir folder_;
    // Initialised from `folder_`, so it must stay declared after it.
    std::filesystem::path socket_ = folder_.path() / "agent.sock";
    boost::asio::thread_pool blocking_{1};
    boost::asio::io_context io_{1};
    varnel_desktop::account::store::Cache cache_;
    Watch<relay::RelayState> state_{relay::RelayState{}};
    std::shared_ptr<relay::tunnel::CommandQueue> commands_ = std::make_shared<relay::tunnel::CommandQueue>();
    // The relay link's stand-in takes no command while held.
    struct Hold {
        std::atomic<bool> held = false;
        varnel::async::Notify released;
    };
    void release_relay() {
        // The flag is cleared before the notify. The other way round, a woken reader could still
        // see `held` as true and go back to waiting with no further notify to come.
        hold_->held.store(false);
        hold_->released.notify_all();
    }

    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
    std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
    boost::asio::cancellation_signal stop_;
    std::thread runner_;
};

TEST_F(ControlServer, AClientGetsTheStateAtOnceThenOneLinePerChange) {
    ControlClient client(socket_);
    ASSERT_TRUE(client.connected());
    // Nothing was written to the agent, so this line comes from connecting alone. The whole text
    // is compared, which pins how a default `RelayState` is written, empty device list and update
    // part included.
    EXPECT_EQ(client.line().value_or("none"), R"({"status":"Off","pairing":"Idle","devices":[],)"
                                              R"("update":{"running":"","status":"Idle"}})");
    state_.modify([](relay::RelayState& state) {
        state.status = {relay::Status::Connected{}};
        return true;
    });
    EXPECT_NE(client.line().value_or("none").find(R"("status":"Connected")"), std::string::npos);
    // A replacement by an equal value is a change all the same.
    state_.set(state_.get());
    EXPECT_NE(client.line().value_or("none").find(R"("status":"Connected")"), std::string::npos);
}

TEST_F(ControlServer, EachCommandGoesWhereItBelongs) {
    // `seen` is what the route records, not what was sent: `{"DismissPairing":null}` comes out as
    // `"DismissPairing"` because the parsed command is written anew. "Quit" can stand mid-list,
    // since its route here only records.
    const struct {
        std::string line;
        std::string seen;
    } cases[] = {
        {R"("StartPairing")", R"(relay "StartPairing")"},
        {R"({"CodesMatch":true})", R"(relay {"CodesMatch":true})"},
        {R"("CancelPairing")", R"(relay "CancelPairing")"},
        {R"({"DismissPairing":null})", R"(relay "DismissPairing")"},
        {R"({"Remove":"dev_1"})", R"(relay {"Remove":"dev_1"})"},
        {R"("ReloadPrefs")", "apply"},
        {R"("Quit")", "quit"},
        {R"("CheckForUpdates")", "update check"},
        {R"("InstallUpdate")", "update install"},
    };
    ControlClient client(socket_);
    // Reading the state line first makes sure the session is being served before any command is
    // written.
    ASSERT_TRUE(client.line());
    for (const auto& c : cases) {
        ASSERT_TRUE(client.write(c.line + "\n"));
        // Waits for each command before sending the next. Items are never removed, so every needle
        // has to differ from those of the earlier cases.
        EXPECT_TRUE(seen_->wait_for(c.seen)) << c.line;
    }
}

TEST_F(ControlServer, WhileTheRelayQueueIsFullTheClientIsNotReadAndNothingIsLost) {
    // Held before the client connects, so not one of the flood's commands can be popped early.
    hold_->held.store(true);
    ControlClient client(socket_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.line());
    // Fifty more than the queue has room for, so the client's reader is bound to meet a full queue
    // with commands still unread.
    constexpr std::size_t flood = relay::tunnel::CommandQueue::max_commands + 50;
    std::string lines;
    for (std::size_t i = 0; i < flood; ++i) {
        // Two commands take turns, so a lost, doubled or swapped line shows up as a mismatch at
        // its index in the last loop.
        lines += i % 2 == 0 ? "{\"CodesMatch\":true}\n" : "\"CancelPairing\"\n";
    }
    // Goes to the updater and not through the relay queue, so when it is recorded the reader has
    // got past the whole flood.
    lines += "\"CheckForUpdates\"\n";
    ASSERT_TRUE(client.write(lines));
    ASSERT_TRUE(varnel_test::eventually([&] { return !commands_->has_room(); }));
    // The reader waits at the first command past the bound: the line after the flood is not read yet.
    EXPECT_FALSE(seen_->holds("update check"));

    release_relay();
    ASSERT_TRUE(seen_->wait_for("update check"));
    // The update check bypasses the queue and can be recorded while the last commands still wait
    // in it. Hence the wait for the full count: every flood command plus that one item.
    ASSERT_TRUE(varnel_test::eventually([&] { return seen_->items().size() >= flood + 1; }));
    const auto items = seen_->items();
    std::vector<std::string> relayed;
    for (const auto& item : items) {
        if (item.starts_with("relay ")) {
            relayed.push_back(item);
        }
    }
    ASSERT_EQ(relayed.size(), flood);
    for (std::size_t i = 0; i < flood; ++i) {
        EXPECT_EQ(relayed[i], i % 2 == 0 ? "relay {\"CodesMatch\":true}\n" : "relay \"CancelPairing\"\n")
            << i;
    }
}

TEST(CommandQueue, IsBoundedByCountAndByBytesAndAClosedOneHasRoom) {
    relay::tunnel::CommandQueue by_count;
    // Stops one short of the bound: with a bound of 4, `i` runs over 0, 1 and 2, which makes 3
    // pushes. The next push is the one that fills the queue.
    for (std::size_t i = 0; i + 1 < relay::tunnel::CommandQueue::max_commands; ++i) {
        by_count.push({relay::Command::CancelPairing{}});
    }
    EXPECT_TRUE(by_count.has_room());
    by_count.push({relay::Command::CancelPairing{}});
    EXPECT_FALSE(by_count.has_room());
    ASSERT_TRUE(by_count.try_pop());
    EXPECT_TRUE(by_count.has_room());

    relay::tunnel::CommandQueue by_bytes;
    // The second argument is the size the command is counted with. Given the whole byte bound, a
    // single command leaves no room although the count is far from its own limit.
    by_bytes.push({relay::Command::Remove{std::string(1000, 'x')}}, relay::tunnel::CommandQueue::max_bytes);
    EXPECT_FALSE(by_bytes.has_room()) << "one long line fills it";
    by_bytes.close();
    EXPECT_TRUE(by_bytes.has_room()) << "a closed queue takes nothing: no client waits for it";
    // A push to a closed queue reports false, so the sender can tell that the command was not
    // taken.
    EXPECT_FALSE(by_bytes.push({relay::Command::CancelPairing{}}));
}

TEST_F(ControlServer, ANotifyReplyFromASocketClientIsRefused) {
    ControlClient client(socket_);
    ASSERT_TRUE(client.line());
    const relay::Command note{relay::Command::NotifyReply{{.thread_id = "t1", .title = "Hermes replied"}}};
    // Both commands go out in one write, the refused one first. Lines are handled in order, so
    // once `StartPairing` is recorded the fate of the reply before it is settled and the checks
    // below need no wait.
    ASSERT_TRUE(client.write(relay::write_line(note) + "\"StartPairing\"\n"));
    ASSERT_TRUE(seen_->wait_for(R"(relay "StartPairing")"));
    EXPECT_TRUE(seen_->holds("log agent: refused NotifyReply"));
    for (const auto& item : seen_->items()) {
        EXPECT_EQ(item.find("relay {\"NotifyReply\""), std::string::npos) << item;
    }
}

TEST_F(ControlServer, BadLinesAreLoggedAndTheConnectionGoesOn) {
    // 1,048,576 letters and two quotes, 1,048,578 bytes before the line feed. It is a well-formed
    // JSON string, and far longer than any command's name.
    const std::string too_long = "\"" + std::string(std::size_t{1} << 20, 'x') + "\"";
    // Each line is bad in its own way: empty, text after the value, wrong letter case, wrong type
    // of value, two commands on one line, and too long.
    const std::string lines[] = {
        "",      R"("StartPairing" x)", R"("startpairing")", R"({"CodesMatch":"yes"})", R"("Quit" "Quit")",
        too_long};
    ControlClient client(socket_);
    ASSERT_TRUE(client.line());
    for (const auto& line : lines) {
        ASSERT_TRUE(client.write(line + "\n"));
    }
    // CRLF reads like LF, and the connection still serves the line after all the bad ones.
    ASSERT_TRUE(client.write("{\"Remove\":\"after\"}\r\n"));
    ASSERT_TRUE(seen_->wait_for(R"(relay {"Remove":"after"})"));
    std::size_t bad = 0;
    for (const auto& item : seen_->items()) {
        // One log line is due for each bad line, the empty one included, so the total must be 6.
        bad += item.starts_with("log agent: bad command: ") ? 1 : 0;
        // A run of 64 letters can come only from the long line; the single `x` of the second bad
        // line does not trip this.
        EXPECT_EQ(item.find(std::string(64, 'x')), std::string::npos) << "the line's text is not logged";
    }
    EXPECT_EQ(bad, std::size(lines));
}

TEST_F(ControlServer, BytesThatAreNotUtf8EndTheConnectionWithoutALogLine) {
    ControlClient client(socket_);
    ASSERT_TRUE(client.line());
    // The bytes 0xff and 0xfe never occur in UTF-8. The escape ends before `Pairing` because `P`
    // is not a hex digit. The `Quit` behind it is valid and arrives in the same write, which is
    // what makes its absence below telling.
    ASSERT_TRUE(client.write("\"Start\xff\xfePairing\"\n\"Quit\"\n"));
    EXPECT_TRUE(client.closed_by_agent());
    ControlClient next(socket_);
    ASSERT_TRUE(next.line()); // the agent still serves others
    EXPECT_FALSE(seen_->holds("quit"));
    EXPECT_FALSE(seen_->holds("log "));
}

TEST_F(ControlServer, ClientsOverTheLimitAreClosedAndASlotFreesWhenOneGoes) {
    std::vector<std::unique_ptr<ControlClient>> clients;
    // Three clients, the limit given in `SetUp`. Reading a line from each proves that it holds a
    // slot before the fourth connects. They are held by pointer because a `ControlClient` can be
    // neither copied nor moved.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<ControlClient>(socket_));
        ASSERT_TRUE(clients.back()->line()) << i;
    }
    ControlClient over(socket_);
    // The connection itself succeeds, since the kernel completes it; the refusal shows as the
    // agent closing it.
    EXPECT_TRUE(over.closed_by_agent());
    EXPECT_TRUE(seen_->wait_for("log agent: refused a control connection: too many clients"));
    // Destroying the client closes its socket, which is what gives the slot back.
    clients.pop_back();
    // The agent notices the close on its own time: a new client is served once the slot is free again.
    bool served = false;
    // Each try makes a fresh client and drops it at the end of the turn, so failed tries do not
    // pile up. With 10 ms between them, 2,000 tries allow at least 20 seconds.
    for (int attempt = 0; attempt < 2000 && !served; ++attempt) {
        ControlClient again(socket_);
        served = again.line().has_value();
        if (!served) {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_TRUE(served);
}

TEST(ControlSocketListening, TheSocketIsTheUsersAlone) {
    varnel_test::TempDir folder;
    boost::asio::io_context io;
    const auto path = folder.path() / "agent.sock";
    auto acceptor = varnel_desktop::agent::control::listen_private(io, path);
    ASSERT_TRUE(acceptor) << acceptor.error();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0600 is read
    // and write for the owner and nothing more.
    EXPECT_EQ(info.st_mode & 07777, 0600);
    // `io` is never run here. The kernel completes a connection to a listening socket without an
    // accept.
    EXPECT_TRUE(varnel_desktop::agent::control::agent_answers(path));
}

TEST(ControlSocketListening, RefusesAFolderOthersMayEnter) {
    varnel_test::TempDir base;
    const auto open_folder = base.path() / "open";
    const auto linked = base.path() / "linked";
    std::filesystem::create_directory(open_folder);
    ::chmod(open_folder.c_str(), 0755);
    // The link leads to an existing folder, so the message expected for it shows that the link
    // itself is judged and not its target.
    std::filesystem::create_directory_symlink(base.path(), linked);
    const struct {
        std::filesystem::path socket;
        std::string says;
    } cases[] = {
        {open_folder / "agent.sock", "mode 755"},
        {linked / "agent.sock", "is not a folder"},
        {base.path() / "missing" / "agent.sock", "No such file"},
        {base.path() / (std::string(120, 'a') + ".sock"), "too long"},
    };
    boost::asio::io_context io;
    // The last case's file name alone is 120 + 5 = 125 characters, more than the 108 bytes Linux
    // has for a socket's path.
    for (const auto& c : cases) {
        const auto acceptor = varnel_desktop::agent::control::listen_private(io, c.socket);
        ASSERT_FALSE(acceptor) << c.socket;
        EXPECT_NE(acceptor.error().find(c.says), std::string::npos) << acceptor.error();
        // A refusal must leave nothing behind at the path.
        EXPECT_FALSE(std::filesystem::exists(c.socket)) << c.socket;
    }
}

} // namespace
