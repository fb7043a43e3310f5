// What the system tells about processes: the readers of the `/proc` texts, then live processes of this user
// and of another one, listening sockets, and signals through a handle that stays tied to its process.

#include "platform/processes/pidfd.hpp"
#include "platform/processes/processes.hpp"
#include "tests/support/server_process.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace processes = varnel_desktop::platform::processes;
using varnel_desktop::platform::processes::ProcessHandle;
using namespace std::chrono_literals;

namespace {

bool holds(const std::vector<pid_t>& pids, pid_t pid) {
    return std::ranges::find(pids, pid) != pids.end();
}

// Waits until the process runs `program` with its arguments (a started child first runs the test program
// until its exec).
bool wait_runs(pid_t pid, const std::filesystem::path& program) {
    // The limit is generous for slow machines and costs nothing normally, since the loop returns
    // as soon as the program runs. Running out of time gives false, so callers have to assert the
    // result.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        // With an error code, a link that can't be read, for example because the process has
        // ended, leads to another try and not to an exception.
        std::error_code ec;
        const auto link = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
        // The new program's arguments are in place a moment after its executable.
        if (!ec && processes::without_deleted_mark(link.string()) == program &&
            !varnel_test::read_file(fmt::format("/proc/{}/cmdline", pid)).empty()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The kernel names a process's executable by its resolved path. Where /bin is a link to /usr/bin,
// the plain "/bin/sleep" would never equal it.
const std::filesystem::path sleep_program = std::filesystem::canonical("/bin/sleep");

TEST(ProcTexts, ListeningSocketsAreTheListenStateOnThePortInBothFamilies) {
    // Ports are hexadecimal and 0A is the listening state. In the rows the two queue sizes share
    // one column, unlike in the heading, so the inode is the tenth column of a row. The row with
    // inode 0 and the garbage row are skipped without spoiling the others.
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:2253 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1111 1 "
        "0\n"
        "   1: 00000000:2253 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2222 1 "
        "0\n"
        "   2: 0100007F:2253 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 3333 1 "
        "0\n"
        "   3: 0100007F:C350 0100007F:2253 0A 00000000:00000000 00:00000000 00000000     0        0 4444 1 "
        "0\n"
        "   4: 0100007F:2254 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 5555 1 "
        "0\n"
        "   5: 0100007F:2253 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 0 1 0\n"
        "   6: garbage\n";
    // The address has 32 digits here instead of 8, so the port has to be found by its colon and
    // not at a fixed position.
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st\n"
        "   0: 00000000000000000000000001000000:2253 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000     0        0 6666 1 0\n";
    struct Case {
        std::string table;
        std::uint16_t port;
        std::vector<ino_t> expected;
    } cases[] = {
        // 8787 is 2253: the loopback and the any-address listeners; not the connection in state 01 from
        // that port, not a listener whose remote end happens to be 8787, and not a line without inode.
        {tcp, 8787, {1111, 2222}}, {tcp, 8788, {5555}}, {tcp, 50000, {4444}}, {tcp, 80, {}},
        {tcp6, 8787, {6666}},      {"", 8787, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(processes::listening_sockets(c.table, c.port), c.expected) << c.port;
    }
}

TEST(ProcTexts, DescriptorLinksUserIdsAndDeletedExecutables) {
    EXPECT_EQ(processes::socket_inode("socket:[12345]"), 12345U);
    // Only the exact form counts: the word socket, a number made of digits alone, and the closing
    // bracket. Anything else must not yield a partly read inode.
    for (const char* other : {"pipe:[12345]", "socket:[]", "socket:[12a]", "/dev/null", "socket:[1"}) {
        EXPECT_EQ(processes::socket_inode(other), std::nullopt) << other;
    }

    // The kernel lists the real, effective, saved and file system ids in this order, and the first
    // two are taken. Four different values show a mix-up, and without a Uid line the Gid line must
    // not stand in for it.
    const auto ids = processes::user_ids("Name:\tsleep\nUid:\t1000\t1001\t1002\t1003\nGid:\t5\t5\t5\t5\n");
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->real, 1000U);
    EXPECT_EQ(ids->effective, 1001U);
    EXPECT_FALSE(processes::user_ids("Name:\tsleep\nGid:\t5\t5\t5\t5\n"));
    EXPECT_FALSE(processes::user_ids("Uid:\tx\t1\n"));

    // The mark is removed only at the very end, since the same words may be a real part of a file
    // name, as in the last case.
    struct Case {
        std::string link;
        std::string exe;
    } cases[] = {
        {"/opt/varnel/bin/varnel-desktop (deleted)", "/opt/varnel/bin/varnel-desktop"},
        {"/usr/bin/sleep", "/usr/bin/sleep"},
        {"/tmp/a (deleted) b", "/tmp/a (deleted) b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(processes::without_deleted_mark(c.link), c.exe);
    }
}

TEST(OwnProcesses, FactsNameTheProgramItsFileAndItsCommandLine) {
    // sleep adds its arguments up, so the child outlasts the test. The odd second number makes the
    // pair unlikely in any other process, which lets the search below expect exactly one.
    varnel_test::ServerProcess child(sleep_program, {}, {"600", "741.5"});
    ASSERT_TRUE(wait_runs(child.pid(), sleep_program));

    const auto facts = processes::facts(child.pid());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->pid, child.pid());
    EXPECT_EQ(facts->uid, ::getuid());
    EXPECT_EQ(facts->exe, sleep_program);
    EXPECT_EQ(facts->exe_file, processes::identity_of(sleep_program));
    // The first entry is the program as it was started, so the list begins with the path and not
    // with the first argument.
    EXPECT_EQ(facts->command_line, (std::vector<std::string>{sleep_program.string(), "600", "741.5"}));

    EXPECT_TRUE(holds(processes::own(), child.pid()));
    EXPECT_TRUE(holds(processes::own(), ::getpid()));
    // The text spans two arguments, so it is looked for in the command line joined with blanks.
    EXPECT_EQ(processes::with_command_line("600 741.5"), std::vector<pid_t>{child.pid()});
    EXPECT_TRUE(processes::with_command_line("600 741.5 no such argument").empty());

    child.kill_hard();
    EXPECT_FALSE(processes::facts(child.pid()));
}

TEST(OwnProcesses, AProcessWhoseFileWasReplacedStillNamesThePathButNotTheFileThere) {
    varnel_test::TempDir dir;
    const auto program = std::filesystem::canonical(dir.path()) / "napper";
    std::filesystem::copy_file(sleep_program, program);
    varnel_test::ServerProcess child(program, {}, {"600"});
    ASSERT_TRUE(wait_runs(child.pid(), program));
    const auto before = processes::facts(child.pid());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->exe_file, processes::identity_of(program));

    // The new copy is renamed over the old file because a running program can't be overwritten.
    // The path then leads to a new file, while the process keeps the old one, which no longer has
    // a name.
    const auto fresh = dir.path() / "napper.new";
    std::filesystem::copy_file(sleep_program, fresh);
    std::filesystem::rename(fresh, program);

    const auto after = processes::facts(child.pid());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->exe, program); // without the system's " (deleted)"
    // The identity comes from the file the process really runs. Comparing it with the file at the
    // path is what reveals a replaced program, since the paths alone are equal.
    EXPECT_EQ(after->exe_file, before->exe_file);
    EXPECT_NE(after->exe_file, processes::identity_of(program));
}

TEST(OtherUsersProcesses, AreNeverDescribed) {
    std::optional<varnel_test::ServerProcess> nobodys;
    // Process 1 usually belongs to root, so an ordinary user can take it as the stranger. For root
    // it would be one of its own, so root starts a child under another user id instead.
    pid_t other = 1;
    if (::getuid() == 0) {
        nobodys.emplace("/usr/bin/setpriv", varnel_test::ServerProcess::Env{},
                        std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups",
                                                 sleep_program.string(), "600", "853.25"});
        other = nobodys->pid();
        // Until setpriv has switched and started sleep, the child still belongs to root and would
        // rightly be described, so checking earlier could fail.
        ASSERT_TRUE(wait_runs(other, sleep_program));
    } else if (processes::facts(1)) {
        // Being able to describe process 1 means it runs as this user, as can happen in a
        // container, and then there is no stranger to test with.
        GTEST_SKIP() << "no process of another user to look at";
    }
    EXPECT_FALSE(processes::facts(other));
    EXPECT_FALSE(holds(processes::own(), other));
    // A search by command line must leave out processes of other users too, even though the text
    // matches.
    if (nobodys) {
        EXPECT_TRUE(processes::with_command_line("600 853.25").empty());
    }
}

// Closes its descriptor at the end of the scope, so no listener of one test is left for another to
// find.
struct Socket {
    explicit Socket(int family) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() { ::close(fd); }
    std::uint16_t local_port() const {
        // Large enough for both families; the family filled in by the system decides which layout
        // is read. The port arrives in network byte order and is converted before it is compared
        // or used.
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        const auto port = address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                        : reinterpret_cast<sockaddr_in*>(&address)->sin_port;
        return ntohs(port);
    }
    int fd;
};

TEST(OwnProcesses, ListenersOnAPortAreTheProcessesHoldingAListeningSocketThere) {
    Socket listener(AF_INET);
    // The port stays 0, so the system picks a free one and the test can't collide with another
    // server. That is why the port is read back after binding.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    const std::uint16_t port = listener.local_port();
    EXPECT_EQ(processes::listening_on(port), std::vector<pid_t>{::getpid()});

    // A connection is not a listener: neither end's port lists this process.
    Socket client(AF_INET);
    address.sin_port = htons(port);
    // The system completes the connection in the listener's queue, so no accept is needed for the
    // client's port to be in use.
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(processes::listening_on(client.local_port()).empty());

    Socket listener6(AF_INET6);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    // Some machines have no IPv6 loopback; the check is then left out and the test doesn't fail.
    if (::bind(listener6.fd, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0 &&
        ::listen(listener6.fd, 4) == 0) {
        EXPECT_EQ(processes::listening_on(listener6.local_port()), std::vector<pid_t>{::getpid()});
    }
}

TEST(ProcessHandles, SignalTheirOwnProcessAndNoOtherOnceItHasEnded) {
    varnel_test::ServerProcess child(sleep_program, {}, {"600"});
    ASSERT_TRUE(wait_runs(child.pid(), sleep_program));
    const auto handle = ProcessHandle::open(child.pid());
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(handle->pid(), child.pid());
    // Signal 0 delivers nothing and only tells whether the process can be reached.
    EXPECT_TRUE(handle->signal(0));
    // A running process makes the wait end by its time limit with false, so false means "not yet"
    // and not an error.
    EXPECT_FALSE(handle->wait_ended(20ms));

    EXPECT_TRUE(handle->signal(SIGTERM));
    // The end is noticed while the child is still unreaped; wait_exit reaps it afterwards, and
    // only then may its id be given to another process.
    EXPECT_TRUE(handle->wait_ended(20s));
    EXPECT_EQ(child.wait_exit(), -1); // ended by the signal, and reaped
    // Its id may now be anyone's: the handle reaches nobody.
    EXPECT_FALSE(handle->signal(0));
    EXPECT_FALSE(ProcessHandle::open(child.pid()));
    // 0 names no single process; in a plain kill it would mean the caller's whole process group.
    EXPECT_FALSE(ProcessHandle::open(0));
}

} // namespace
