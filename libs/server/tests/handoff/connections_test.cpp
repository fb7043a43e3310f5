// The named connections in this process, each with a real T3 client against its own T3 Code double and a
// memory keyring: projects discovered across two connections (one that never answers is cut off at the
// discovery limit, which the test sets), launches routed to exactly the connection their project names, and
// loading: the file's rules, the legacy endpoint, and a data directory made under a permissive umask.

#include "memory_keyring.hpp"
#include "server/handoff/connections/connections.hpp"
#include "server/handoff/connections/t3_client.hpp"
#include "server/handoff/project_id.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_t3.hpp"
#include "tests/support/server_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace varnel_server::handoff;
using connections::Connections;
using nlohmann::ordered_json;
using varnel_test::FakeT3;

// Each test loads a registry over a temporary data directory, adds or pairs connections, then
// compares what the registry returns with the calls the doubles recorded. Registry coroutines run
// on an io_context with a thread of its own, while the test body blocks on futures for their
// results. A project id carries its connection in its qualified form, and discovery, grants and
// launches all have to agree on it. The later tests need no traffic: they write or inspect
// t3-connections.json and check names, endpoints and file modes.
constexpr std::string_view timed_out =
    "T3 project discovery timed out. Check that this server is reachable, then refresh.";
// Expected for a connection that was added but never paired. It is one connection's text, so a
// failed discovery repeats it for each of them.
constexpr std::string_view pairing_prompt =
    "Connect this T3 instance with a pairing code from its Settings → Sharing & access. Varnel requests "
    "Supervised access; read-only access cannot start tasks.";
// Expected when a qualified id is well formed but its connection is not in the registry.
constexpr std::string_view removed = "This T3 connection was removed. Choose a connection again.";

// Long enough for a double on loopback to answer on a loaded machine, short enough to wait out.
constexpr std::chrono::milliseconds test_discovery_limit = std::chrono::seconds(4);

// Three kinds of thread meet here: the test's own, the one that runs io_, and the pool handed to
// the clients. GoogleTest builds a new fixture for each test, so no connection or stored
// credential carries over from one test to the next.
class Registry : public ::testing::Test {
protected:
    // The order matters. Releasing the doubles lets paused requests finish, dropping the work
    // guard lets run() return once nothing is pending, and only then can the join end. Joining
    // first would wait forever, and destroying a thread that is still joinable would terminate the
    // process.
    ~Registry() override {
        studio_.release();
        laptop_.release();
        work_.reset();
        runner_.join();
    }

    // Every call reads the same data directory, so a test can write t3-connections.json first and
    // then load it. The client factory captures this fixture, so a registry must not be used after
    // the fixture is gone.
    std::shared_ptr<Connections> load(std::optional<std::string> legacy = std::nullopt) {
        connections::Options options{
            .discovery_limit = test_discovery_limit,
            .clients = [this](const std::string& endpoint, const fs::path& credentials) {
                return connections::make_t3_client(blocking_, endpoint, credentials,
                                                   {.keyring = keyring_, .wait = {}});
            }};
        // The shared pointer comes back even when loading failed. The failure is then reported by
        // entries() and by calls such as add().
        return Connections::load_mode(data_.path(), legacy, {io_.get_executor(), &blocking_},
                                      std::move(options));
    }

    // Returns at once with the coroutine under way on io_, for tests that need two calls in
    // flight. An exception thrown inside it comes out of the future's get().
    template <class T> std::future<T> start(asio::awaitable<T> call) {
        return asio::co_spawn(io_, std::move(call), asio::use_future);
    }
    // Blocks the calling thread until the result is there. Calling it from a handler on io_ would
    // deadlock, since the only thread that could finish the coroutine would be the one waiting.
    template <class T> T run(asio::awaitable<T> call) { return start(std::move(call)).get(); }
    // Posts an empty handler and waits for it. With a single thread on io_, handlers queued
    // earlier have run by then, so a coroutine just started has reached its first suspension.
    void settle() { asio::post(io_, asio::use_future).get(); }

    // Adds the connection and pairs it with a code its double minted; its id.
    std::string paired(Connections& registry, const std::string& name, FakeT3& t3) {
        // The message after << is evaluated only when the check fails, so error() is not called on
        // a result that holds a value.
        const auto added = run(registry.add(name, t3.endpoint()));
        EXPECT_TRUE(added) << added.error();
        const auto pair = run(registry.pair(added->id, t3.mint_code()));
        EXPECT_TRUE(pair && pair->connected) << (pair ? pair->detail : pair.error());
        return added->id;
    }

    // Only the project differs between requests, so a refusal in a test comes from the project or
    // the grant and not from the rest of the request.
    static Request request_for(const std::string& project_id) {
        return Request{
            .request_id = "thread-1", .project_id = project_id, .title = "Fix it", .prompt = "Please."};
    }

    // The temporary stream closes at the end of its statement, so the bytes are on file before the
    // mode changes. Setting the mode explicitly keeps the result independent of the umask.
    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }

    FakeT3 studio_;
    FakeT3 laptop_;
    varnel_test::TempDir data_;
    // Shared by every client the factory makes, so a second registry loaded in the same test would
    // find the same stored credentials.
    std::shared_ptr<varnel_test::MemoryKeyring> keyring_ = std::make_shared<varnel_test::MemoryKeyring>();
    asio::thread_pool blocking_{8};

private:
    asio::io_context io_;
    // Without this guard run() would return as soon as no work was pending, which is the case
    // before the first call is started.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    // Declared last because the thread starts in this initializer and uses io_ at once. The
    // members above it must already exist.
    std::thread runner_{[this] { io_.run(); }};
};

TEST_F(Registry, ProjectsOfEveryConnectionArriveWhileOneThatNeverAnswersIsCutOff) {
    const auto registry = load();
    studio_.projects(
        ordered_json::array({{{"id", "p1"}, {"title", "App"}, {"workspaceRoot", "/work/app"}},
                             {{"id", "p2"}, {"title", "Site"}, {"workspaceRoot", "/work/site"}}}));
    const std::string studio = paired(*registry, "Studio", studio_);
    const std::string laptop = paired(*registry, "Laptop", laptop_);
    // Set only after pairing, and for one call, so that exactly the next discovery is held and
    // later ones are answered.
    laptop_.fault({{"at", "t3_project_list"}, {"pause", true}, {"times", 1}});

    // This call lasts until the discovery limit has passed, as the laptop's answer is held. One
    // connection that answers is enough for the whole result to succeed.
    const auto projects = run(registry->projects());
    ASSERT_TRUE(projects) << projects.error();
    EXPECT_EQ(*projects,
              (std::vector<Project>{{qualify(studio, "p1"), "App", "/work/app", studio, "Studio"},
                                    {qualify(studio, "p2"), "Site", "/work/site", studio, "Studio"}}));
    EXPECT_EQ(laptop_.calls_of("t3_project_list").size(), 1u) << "the laptop was asked, and held";

    // Listing reports the outcome of the last discovery: the laptop is still in the list but
    // counts as not connected, with the timeout as its detail.
    const auto shown = run(registry->list());
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->size(), 2u);
    EXPECT_TRUE((*shown)[0].connected);
    EXPECT_EQ((*shown)[1],
              (connections::Connection{laptop, "Laptop", laptop_.endpoint(), false, std::string(timed_out)}));

    // Once the laptop answers again, its next discovery clears the problem.
    laptop_.release();
    laptop_.projects(
        ordered_json::array({{{"id", "p1"}, {"title", "Notes"}, {"workspaceRoot", "/home/notes"}}}));
    // Three is the studio's two projects plus the laptop's one. The laptop's project is also
    // called p1, and it still counts separately because ids are qualified by connection.
    EXPECT_TRUE(varnel_test::eventually([&] {
        const auto again = run(registry->projects());
        return again && again->size() == 3;
    }));
    EXPECT_TRUE(run(registry->list())->at(1).connected);
}

TEST_F(Registry, WhenEveryConnectionFailsEachSaysWhyInListOrder) {
    const auto registry = load();
    // Added but not paired, so neither connection has credentials when discovery starts.
    ASSERT_TRUE(run(registry->add("Studio", studio_.endpoint())));
    ASSERT_TRUE(run(registry->add("Laptop", laptop_.endpoint())));
    const auto projects = run(registry->projects());
    ASSERT_FALSE(projects);
    // The failures are joined by a line break, each led by its connection's name, in the order the
    // connections were added.
    EXPECT_EQ(projects.error(), fmt::format("Studio: {}\nLaptop: {}", pairing_prompt, pairing_prompt));
    EXPECT_TRUE(studio_.requests().empty()) << "nothing is sent without credentials";
}

TEST_F(Registry, ALaunchReachesOnlyTheConnectionItsProjectNames) {
    const auto registry = load();
    // Both servers know a project of the same id: only the connection part of the qualified id tells them
    // apart.
    for (FakeT3* t3 : {&studio_, &laptop_}) {
        t3->projects(ordered_json::array({{{"id", "p1"}, {"title", "App"}, {"workspaceRoot", "/work/app"}}}));
    }
    const std::string studio = paired(*registry, "Studio", studio_);
    const std::string laptop = paired(*registry, "Laptop", laptop_);
    const auto projects = run(registry->projects());
    ASSERT_TRUE(projects && projects->size() == 2) << (projects ? "" : projects.error());
    // Projects come in the order of the connections, so index 1 is the laptop's. The next check
    // stops the test if that ever changes.
    const Project& on_laptop = (*projects)[1];
    ASSERT_EQ(on_laptop.connection_id, laptop);

    // The grant binds a launch to the authorization held now. For a named connection it is the
    // connection's id, a colon and the T3 namespace.
    const auto grant = registry->namespace_for(on_laptop.id);
    ASSERT_TRUE(grant) << grant.error();
    EXPECT_TRUE(grant->starts_with(laptop + ":"));

    // The request, the project and the grant must all name the same connection and project. The
    // cases below break that agreement one way at a time.
    const auto receipt = run(registry->launch_checked(request_for(on_laptop.id), on_laptop, *grant));
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(receipt->project_id, on_laptop.id);
    // The name shown joins the connection's name and the project's title with a middle dot.
    EXPECT_EQ(receipt->project_name, "Laptop \u00b7 App");
    ASSERT_EQ(laptop_.launches().size(), 1u);
    // The server gets its own id back. The qualified form is used only on this side.
    EXPECT_EQ(laptop_.launches()[0].value("projectId", ""), "p1");
    EXPECT_TRUE(studio_.calls_of("t3_thread_launch").empty());

    // Refused before anything is sent, on either server.
    const auto studio_grant = registry->namespace_for((*projects)[0].id);
    ASSERT_TRUE(studio_grant);
    struct Case {
        std::string name;
        Request request;
        Project project;
        std::string grant;
        std::string error;
    };
    // Well formed, but with a connection id that was never added. The request uses the same id, so
    // the two agree and the lookup of the connection is what fails.
    Project unknown = on_laptop;
    unknown.id = qualify("0f6c2b1e-8d5a-4c3e-9b7f-2a1d4e6f8a90", "p1");
    Project unqualified = on_laptop;
    unqualified.id = "p1";
    // In the second case the cut drops the connection's id and the colon after it: for a
    // 36-character id, 37 characters go and the bare T3 namespace remains. In the third, the
    // request alone points at the studio while project and grant still name the laptop.
    const std::vector<Case> cases{
        {"another connection's grant", request_for(on_laptop.id), on_laptop, *studio_grant,
         "T3 authorization changed. Check the earlier launch before retrying."},
        {"a grant without its connection", request_for(on_laptop.id), on_laptop,
         grant->substr(laptop.size() + 1),
         "T3 authorization changed. Check the earlier launch before retrying."},
        {"a request for another project", request_for((*projects)[0].id), on_laptop, *grant,
         "The selected T3 project changed. Nothing was launched."},
        {"a removed connection", request_for(unknown.id), unknown, *grant, std::string(removed)},
        {"an unqualified id without a legacy connection", request_for("p1"), unqualified, *grant,
         "The original T3 connection is unavailable. An earlier launch cannot be rerouted."},
        {"a malformed qualified id", request_for("t3:" + laptop + ":p=="),
         [&] {
             Project p = on_laptop;
             p.id = "t3:" + laptop + ":p==";
             return p;
         }(),
         *grant, "Invalid T3 project selection."},
    };
    for (const auto& c : cases) {
        const auto refused = run(registry->launch_checked(c.request, c.project, c.grant));
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error(), (LaunchError{false, c.error})) << c.name;
    }
    // The one call is the successful launch above. None of the refused cases added another.
    EXPECT_EQ(laptop_.calls_of("t3_thread_launch").size(), 1u);
    EXPECT_TRUE(studio_.calls_of("t3_thread_launch").empty());
}

TEST_F(Registry, TheLegacyConnectionTakesUnqualifiedIdsAndItsBareNamespace) {
    // Given as an origin here, while another test passes a full endpoint. Loading makes one entry
    // from it, marked as legacy.
    const auto registry = load(studio_.origin());
    const auto entries = registry->entries();
    ASSERT_TRUE(entries && entries->size() == 1);
    const connections::Entry legacy = entries->front();
    EXPECT_TRUE(legacy.legacy);
    ASSERT_TRUE(run(registry->pair(legacy.id, studio_.mint_code())));
    studio_.projects(ordered_json::array({{{"id", "p1"}, {"title", "App"}, {"workspaceRoot", "/work/app"}}}));

    // An id without a connection part resolves to the legacy connection. Grants issued this way
    // have no prefix, and the qualified form of the same project must give the identical grant.
    const auto grant = registry->namespace_for("p1");
    ASSERT_TRUE(grant) << grant.error();
    EXPECT_EQ(grant->size(), 64u) << "the T3 namespace itself, no connection prefix";
    EXPECT_EQ(registry->namespace_for(qualify(legacy.id, "p1")), grant);
    // Neither a connection id nor a connection name is set, as for a project from before
    // connections had names. The launch also works without a discovery before it, and the receipt
    // takes its name from the registry's entry.
    Project project{"p1", "App", "/work/app", std::nullopt, std::nullopt};
    const auto receipt = run(registry->launch_checked(request_for("p1"), project, *grant));
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(receipt->project_id, "p1");
    EXPECT_EQ(receipt->project_name, "Default T3 \u00b7 App");
}

TEST_F(Registry, RemovingAConnectionWaitsForTheLaunchOnIt) {
    const auto registry = load();
    studio_.projects(ordered_json::array({{{"id", "p1"}, {"title", "App"}, {"workspaceRoot", "/work/app"}}}));
    const std::string studio = paired(*registry, "Studio", studio_);
    const auto projects = run(registry->projects());
    ASSERT_TRUE(projects && projects->size() == 1);
    const auto grant = registry->namespace_for(projects->front().id);
    ASSERT_TRUE(grant);

    // Holding the answer keeps the launch unfinished for as long as the test needs.
    studio_.fault({{"at", "t3_thread_launch"}, {"pause", true}, {"times", 1}});
    auto launching =
        start(registry->launch_checked(request_for(projects->front().id), projects->front(), *grant));
    // Waits until the request has reached the double. Otherwise the removal might start first, and
    // the launch would be refused instead of waited for.
    ASSERT_TRUE(varnel_test::eventually([&] { return studio_.calls_of("t3_thread_launch").size() == 1; }));
    auto removing = start(registry->remove(studio));
    // Gives the removal its chance to run. Without this the next check could pass merely because
    // the removal had not begun.
    settle();
    EXPECT_TRUE(registry->contains(studio).value()) << "the removal waits behind the launch";

    studio_.release();
    const auto receipt = launching.get();
    EXPECT_TRUE(receipt) << receipt.error().message;
    EXPECT_TRUE(removing.get());
    EXPECT_FALSE(registry->contains(studio).value());
    // With no connections left, discovery fails with an instruction instead of returning an empty
    // list.
    EXPECT_EQ(run(registry->projects()).error(),
              "Add a named T3 connection in Varnel, then connect with a pairing code.");
}

TEST_F(Registry, AStoredListIsHeldToItsRules) {
    const std::string id_a = "0f6c2b1e-8d5a-4c3e-9b7f-2a1d4e6f8a90";
    const std::string id_b = "7d3e9a2c-1b4f-4e6a-8c5d-9f0a1b2c3d4e";
    // Doubled braces are literal braces to fmt, and a bool prints as true or false, which is valid
    // JSON.
    const auto entry = [](const std::string& id, const std::string& endpoint, bool legacy) {
        return fmt::format(R"({{"id":"{}","name":"T","endpoint":"{}","legacy":{}}})", id, endpoint, legacy);
    };
    const std::string a = "https://a.example/mcp";
    const std::string b = "https://b.example/mcp";
    // For a file that does not parse or does not have the expected keys: unknown, missing or
    // repeated keys, or text after the value.
    const std::string not_valid =
        "Could not read T3 connections. Restore the saved configuration before continuing.";
    // For a file of the right shape whose entries break a rule together or by their id: a repeated
    // id or endpoint, a second legacy entry, or an id that is no UUID.
    const std::string invalid =
        "The saved T3 connections are invalid. Restore the configuration before continuing.";
    struct Case {
        std::string name;
        std::string file;
        std::string error; // empty when it loads
    };
    const std::vector<Case> cases{
        {"two entries",
         fmt::format(R"({{"connections":[{},{}]}})", entry(id_a, a, false), entry(id_b, b, true)), ""},
        {"an entry without legacy",
         fmt::format(R"({{"connections":[{{"id":"{}","name":"T","endpoint":"{}"}}]}})", id_a, a), ""},
        {"an id in braces, upper case",
         fmt::format(R"({{"connections":[{}]}})", entry("{0F6C2B1E-8D5A-4C3E-9B7F-2A1D4E6F8A90}", a, false)),
         ""},
        {"an unknown key", fmt::format(R"({{"connections":[],"version":1}})"), not_valid},
        {"an unknown key in an entry",
         fmt::format(R"({{"connections":[{{"id":"{}","name":"T","endpoint":"{}","x":1}}]}})", id_a, a),
         not_valid},
        {"an entry without endpoint", fmt::format(R"({{"connections":[{{"id":"{}","name":"T"}}]}})", id_a),
         not_valid},
        {"a repeated key", R"({"connections":[],"connections":[]})", not_valid},
        {"something after the value", R"({"connections":[]} [])", not_valid},
        {"a repeated endpoint",
         fmt::format(R"({{"connections":[{},{}]}})", entry(id_a, a, false), entry(id_b, a, false)), invalid},
        {"a repeated id",
         fmt::format(R"({{"connections":[{},{}]}})", entry(id_a, a, false), entry(id_a, b, false)), invalid},
        {"two legacy entries",
         fmt::format(R"({{"connections":[{},{}]}})", entry(id_a, a, true), entry(id_b, b, true)), invalid},
        {"an id that is no UUID", fmt::format(R"({{"connections":[{}]}})", entry("conn-1", a, false)),
         invalid},
        {"a bare origin", fmt::format(R"({{"connections":[{}]}})", entry(id_a, "https://a.example", false)),
         "A saved T3 endpoint is invalid."},
        {"an upper-case host",
         fmt::format(R"({{"connections":[{}]}})", entry(id_a, "https://A.example/mcp", false)),
         "A saved T3 endpoint is invalid."},
        {"a blank name",
         fmt::format(R"({{"connections":[{{"id":"{}","name":"  ","endpoint":"{}"}}]}})", id_a, a),
         "A connection name must contain 1 to 80 characters without control characters."},
    };
    // Each round overwrites the file and loads a new registry. The legacy endpoint passed along
    // does not hide a bad file: its error still comes back.
    for (const auto& c : cases) {
        write(data_.path() / "t3-connections.json", c.file);
        const auto entries = load(studio_.endpoint())->entries();
        EXPECT_EQ(entries ? std::string() : entries.error(), c.error) << c.name;
    }
}

TEST_F(Registry, AnInvalidLegacyEndpointWritesNothingAndBlankCountsAsAbsent) {
    const auto refused = load("ftp://t3.example");
    ASSERT_FALSE(refused->entries());
    // The load error sticks: add() returns the same text instead of starting a fresh list, so the
    // wrong setting stays visible.
    EXPECT_EQ(run(refused->add("Studio", studio_.endpoint())).error(), refused->entries().error());
    EXPECT_FALSE(fs::exists(data_.path() / "t3-connections.json"));

    const auto blank = load(" \t ");
    EXPECT_EQ(blank->entries(), connections::Entries{});
    // Loading an empty directory writes the empty list at once. The comparison is byte for byte,
    // so there is no line break at the end.
    EXPECT_EQ(varnel_test::read_file(data_.path() / "t3-connections.json"), R"({"connections":[]})");
}

TEST_F(Registry, ADataDirectoryMadeUnderAPermissiveUmaskIsPrivate) {
    const fs::path nested = data_.path() / "share" / "varnel";
    // Under 002 a directory created with 0777 would end up as 0775 and a file created with 0666 as
    // 0664. The modes expected below therefore have to be asked for explicitly.
    const mode_t before = ::umask(002);
    // Neither "share" nor "varnel" exists yet, so loading has to create both. The umask belongs to
    // the whole process and is put back before any check can leave the test.
    const auto registry = Connections::load_mode(nested, std::nullopt, {asio::system_executor(), &blocking_});
    ::umask(before);
    EXPECT_TRUE(registry->entries()) << registry->entries().error();
    struct stat info {};
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((nested / "t3-connections.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Registry, NamesAreTrimmedAndCountedInCharacters) {
    const auto registry = load();
    const std::string bad = "A connection name must contain 1 to 80 characters without control characters.";
    // 80 characters but 160 bytes in UTF-8, so a limit counted in bytes would refuse it.
    std::string eighty_two_byte;
    for (int i = 0; i < 80; ++i) {
        eighty_two_byte += "é";
    }
    struct Case {
        std::string name;
        std::string given;
        std::string kept; // empty when refused
    };
    // U+3000 is a wide space and is trimmed like an ordinary one. U+0085 is a control character
    // outside ASCII, so a check of ASCII controls alone would let it through.
    const std::vector<Case> cases{
        {"padded", "  Studio \u3000", "Studio"},
        {"80 two-byte characters", eighty_two_byte, eighty_two_byte},
        {"81 characters", eighty_two_byte + "e", ""},
        {"a tab inside", "Stu\tdio", ""},
        {"U+0085 inside", "Stu\u0085dio", ""},
        {"blank", " \n ", ""},
    };
    // A new port for each case, since a repeated endpoint would be refused for that reason and
    // hide the verdict on the name.
    int port = 1;
    for (const auto& c : cases) {
        const auto added = run(registry->add(c.given, fmt::format("http://127.0.0.1:{}/mcp", port++)));
        EXPECT_EQ(added ? added->name : added.error(), c.kept.empty() ? bad : c.kept) << c.name;
    }
}

TEST_F(Registry, EndpointsThatDifferOnlyInTheirNormalFormAreTheSame) {
    const auto registry = load();
    ASSERT_TRUE(run(registry->add("One", "https://T3.Example:443")));
    const auto again = run(registry->add("Two", " https://t3.example/mcp "));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "This T3 endpoint already has a connection. Use its existing connection.");
    EXPECT_EQ(registry->entries()->front().endpoint, "https://t3.example/mcp");
}

TEST_F(Registry, AFullListRefusesANewEndpointButNamesARepeatedOneFirst) {
    std::string list;
    // The index is padded to twelve digits to fill the last group of the UUID: 7 gives
    // 000000000007. Ids and endpoints are thus all different, and the list is valid at its full
    // size.
    for (int i = 0; i < 100; ++i) {
        list += fmt::format(
            R"({}{{"id":"00000000-0000-4000-8000-{:012}","name":"T{}","endpoint":"https://t{}.example/mcp"}})",
            i == 0 ? "" : ",", i, i, i);
    }
    write(data_.path() / "t3-connections.json", R"({"connections":[)" + list + "]}");
    const auto registry = load();
    ASSERT_EQ(registry->entries()->size(), 100u);
    EXPECT_EQ(run(registry->add("New", "https://new.example")).error(),
              "Remove an unused connection before adding another.");
    EXPECT_EQ(run(registry->add("Again", "https://t7.example")).error(),
              "This T3 endpoint already has a connection. Use its existing connection.");
    EXPECT_EQ(registry->entries()->size(), 100u);
}

} // namespace
