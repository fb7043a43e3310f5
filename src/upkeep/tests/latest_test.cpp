// The release list: fetched from a release server on loopback, every answer the server can give and every
// check of what it lists, with the sentence each failure shows the user.

#include "platform/build_info.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/free_port.hpp"
#include "upkeep/release/client.hpp"
#include "upkeep/release/latest.hpp"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

namespace release = varnel_desktop::upkeep::release;
using varnel_test::FakeReleaseServer;
using varnel_test::list_body;
using varnel_test::Listing;
using varnel_test::Reply;

namespace {

const std::string checksum = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class ReleaseList : public testing::Test {
protected:
    Listing listing(std::string url) const {
        return Listing{.version = "1.4.2-57", .url = std::move(url), .sha256 = checksum};
    }
    Listing listing() const { return listing(releases_.url_of("/Varnel-1.4.2-57.tar")); }
    std::string other() const { return other_.url(); }

    FakeReleaseServer releases_;
    varnel_test::FakeHttp other_; // another origin on this computer
};

TEST_F(ReleaseList, NamesTheReleaseItsServerPublishes) {
    auto published = listing();
    published.sha256 = "0123456789ABCDEF0123456789ABCDEF0123456789abcdef0123456789ABCDEF";
    published.extra_members = R"("notes": "Faster starts", "size": 123,)";
    releases_.publish(published);

    const auto release = release::latest(releases_.list_url());

    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->url, releases_.url_of("/Varnel-1.4.2-57.tar"));
    EXPECT_EQ(release->sha256, checksum);
    EXPECT_EQ(release->version.text(), "1.4.2-57");
    const auto asked = releases_.http().requests_to("GET", "/latest-linux.json");
    ASSERT_EQ(asked.size(), 1u);
    const auto agent = std::find_if(asked[0].headers.begin(), asked[0].headers.end(),
                                    [](const auto& h) { return h.first == "User-Agent"; });
    ASSERT_NE(agent, asked[0].headers.end());
    // The short version alone, without the build.
    EXPECT_EQ(agent->second, "Varnel/" + std::string(varnel_desktop::platform::build_info::version()));
    EXPECT_TRUE(releases_.http().requests_to("GET", "/Varnel-1.4.2-57.tar").empty());
}

TEST_F(ReleaseList, EachAnswerOfTheServerThatIsNoListFails) {
    struct Case {
        const char* name;
        std::function<void(FakeReleaseServer&)> serve;
        std::string error;
    };
    const Case cases[] = {
        {"no content", [](auto& s) { s.answer(Reply::text(204, "")); },
         "couldn't reach the release list (HTTP 204)"},
        {"not found", [](auto& s) { s.answer(Reply::json(404, "{}")); },
         "couldn't reach the release list (HTTP 404)"},
        {"a server error", [](auto& s) { s.answer(Reply::text(500, "oops")); },
         "couldn't reach the release list (HTTP 500)"},
        {"created, not ok", [&](auto& s) { s.answer(Reply::json(201, list_body(listing()))); },
         "couldn't reach the release list (HTTP 201)"},
        {"a permanent redirect",
         [&](auto& s) { s.answer(Reply::redirect(301, s.url_of("/elsewhere.json"))); },
         "couldn't reach the release list (HTTP 301)"},
        {"a redirect to another origin",
         [&](auto& s) { s.answer(Reply::redirect(302, other() + "/latest-linux.json")); },
         "couldn't reach the release list (HTTP 302)"},
    };
    for (const auto& c : cases) {
        FakeReleaseServer server;
        c.serve(server);
        const auto release = release::latest(server.list_url());
        ASSERT_FALSE(release) << c.name;
        EXPECT_EQ(release.error(), c.error) << c.name;
    }
    // Neither redirect was followed.
    EXPECT_TRUE(other_.requests().empty());
}

TEST_F(ReleaseList, IsReadUpTo16KiB) {
    const auto padded = [&](std::size_t size) {
        auto body = list_body(listing());
        body.append(size - body.size(), ' ');
        return body;
    };
    releases_.publish_body(padded(release::list_limit));
    EXPECT_TRUE(release::latest(releases_.list_url()));

    releases_.publish_body(padded(release::list_limit + 1));
    const auto release = release::latest(releases_.list_url());
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error(), "couldn't reach the release list: the answer was longer than 16384 bytes");
}

TEST_F(ReleaseList, AServerThatDoesNotAnswerIsUnreachable) {
    const auto port = varnel_test::free_port();
    const auto release = release::latest(fmt::format("http://127.0.0.1:{}/latest-linux.json", port));
    ASSERT_FALSE(release);
    EXPECT_TRUE(release.error().starts_with("couldn't reach the release list: ")) << release.error();
}

TEST_F(ReleaseList, SendsTheDownloadOnlyToItsOwnOrigin) {
    const auto port = releases_.http().port();
    struct Case {
        std::string url;
        bool accepted;
    };
    const Case cases[] = {
        {fmt::format("http://127.0.0.1:{}/v/Varnel.tar", port), true},
        {fmt::format("HTTP://127.0.0.1:{}/v/Varnel.tar", port), true},
        {fmt::format("http://127.0.0.1:{}/v/../Varnel.tar", port), true},
        {other() + "/Varnel.tar", false},
        {fmt::format("https://127.0.0.1:{}/Varnel.tar", port), false},
        {fmt::format("http://localhost:{}/Varnel.tar", port), false},
        {"http://127.0.0.1/Varnel.tar", false},
        {fmt::format("http://user@127.0.0.1:{}/Varnel.tar", port), false},
        {fmt::format("http://user:secret@127.0.0.1:{}/Varnel.tar", port), false},
        {"file:///tmp/Varnel.tar", false},
        {"mailto:someone@example.com", false},
    };
    for (const auto& c : cases) {
        releases_.publish(listing(c.url));
        const auto release = release::latest(releases_.list_url());
        if (c.accepted) {
            EXPECT_TRUE(release) << c.url << ": " << release.error();
        } else {
            ASSERT_FALSE(release) << c.url;
            EXPECT_EQ(release.error(), "the release list sends the download somewhere other than 127.0.0.1")
                << c.url;
        }
    }
    EXPECT_TRUE(other_.requests().empty());
}

TEST_F(ReleaseList, ChecksWhatItListsInOrder) {
    const auto good = listing();
    const auto with = [&](auto change) {
        auto changed = good;
        change(changed);
        return list_body(changed);
    };
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    };
    const std::string unreadable = "the release list isn't readable";
    const std::string no_version = "the release list names no version";
    const std::string no_checksum = "the release list has no checksum";
    const std::string no_address = "the release list's download isn't an address";
    const std::string no_archive = "the release list's download isn't a release archive";
    const Case cases[] = {
        {"not JSON", "Varnel 1.4.2", unreadable},
        {"an array", "[" + list_body(good) + "]", unreadable},
        {"something after the object", list_body(good) + " {}", unreadable},
        {"no version", fmt::format(R"({{"url": "{}", "sha256": "{}"}})", good.url, checksum), unreadable},
        {"no url", fmt::format(R"({{"version": "1.4.2-57", "sha256": "{}"}})", checksum), unreadable},
        {"no checksum", fmt::format(R"({{"version": "1.4.2-57", "url": "{}"}})", good.url), unreadable},
        {"a version of the wrong type",
         fmt::format(R"({{"version": 1, "url": "{}", "sha256": "{}"}})", good.url, checksum), unreadable},
        {"a repeated member", with([](Listing& l) { l.extra_members = R"("version": "1.4.1-50",)"; }),
         unreadable},
        {"a version without a build", with([](Listing& l) { l.version = "1.4.2"; }), no_version},
        {"a version of two numbers", with([](Listing& l) { l.version = "1.4-57"; }), no_version},
        {"a build of two parts", with([](Listing& l) { l.version = "1.4.2-57-1"; }), no_version},
        {"63 digits", with([](Listing& l) { l.sha256.pop_back(); }), no_checksum},
        {"65 digits", with([](Listing& l) { l.sha256 += "0"; }), no_checksum},
        {"a letter g", with([](Listing& l) { l.sha256[10] = 'g'; }), no_checksum},
        {"no address", with([](Listing& l) { l.url = "Varnel-1.4.2-57.tar"; }), no_address},
        {"a relative address", with([](Listing& l) { l.url = "/Varnel-1.4.2-57.tar"; }), no_address},
        {"a blank in it", with([](Listing& l) { l.url += " x"; }), no_address},
        {"a port past 65535", with([](Listing& l) { l.url = "http://127.0.0.1:65536/Varnel.tar"; }),
         no_address},
        {"a disk image", with([](Listing& l) { l.url.replace(l.url.size() - 4, 4, ".dmg"); }), no_archive},
        {"upper case", with([](Listing& l) { l.url.replace(l.url.size() - 4, 4, ".TAR"); }), no_archive},
        {"a compressed tar", with([](Listing& l) { l.url += ".gz"; }), no_archive},
        {"a query", with([](Listing& l) { l.url += "?x=1"; }), no_archive},
        {"an empty query", with([](Listing& l) { l.url += "?"; }), no_archive},
        {"a fragment", with([](Listing& l) { l.url += "#top"; }), no_archive},
        {"only the origin", with([&](Listing& l) { l.url = releases_.url_of(""); }), no_archive},
        // The first failing check decides.
        {"no version and no checksum", with([](Listing& l) {
             l.version = "1.4";
             l.sha256 = "x";
         }),
         no_version},
        {"another origin and no archive", with([&](Listing& l) { l.url = other() + "/Varnel.dmg"; }),
         "the release list sends the download somewhere other than 127.0.0.1"},
    };
    for (const auto& c : cases) {
        releases_.publish_body(c.body);
        const auto release = release::latest(releases_.list_url());
        ASSERT_FALSE(release) << c.name;
        EXPECT_EQ(release.error(), c.error) << c.name;
    }
}

// The origin rules over https, checked on the list's body: a test server here speaks plain http.
TEST(ReleaseListOverHttps, KeepsTheDownloadOnTheListsSchemeHostAndPort) {
    const std::string list = "https://Downloads.Example.com/latest-linux.json";
    struct Case {
        std::string url;
        std::optional<std::string> normalised; // none: refused as another origin
    };
    const Case cases[] = {
        {"https://downloads.example.com/v/Varnel.tar", "https://downloads.example.com/v/Varnel.tar"},
        {"https://downloads.example.com:443/v/Varnel.tar", "https://downloads.example.com/v/Varnel.tar"},
        {"https://DOWNLOADS.example.com/v/./Varnel.tar", "https://downloads.example.com/v/Varnel.tar"},
        {"http://downloads.example.com/v/Varnel.tar", std::nullopt},
        {"https://downloads.example.com:8443/v/Varnel.tar", std::nullopt},
        {"https://cdn.example.com/v/Varnel.tar", std::nullopt},
        {"https://example.com/v/Varnel.tar", std::nullopt},
        {"wss://downloads.example.com/v/Varnel.tar", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto body = list_body(Listing{.version = "2.0.0-1", .url = c.url, .sha256 = checksum});
        const auto release = release::read_list(body, list);
        if (c.normalised) {
            ASSERT_TRUE(release) << c.url << ": " << release.error();
            EXPECT_EQ(release->url, *c.normalised);
        } else {
            ASSERT_FALSE(release) << c.url;
            EXPECT_EQ(release.error(),
                      "the release list sends the download somewhere other than downloads.example.com")
                << c.url;
        }
    }
}

TEST(ReleaseClient, GoesOnlyOverHttpsOrToThisComputerOverHttp) {
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://downloads.example.com/latest-linux.json", true},
        {"https://downloads.example.com:8443/latest-linux.json", true},
        {"http://127.0.0.1/latest-linux.json", true},
        {"http://127.0.0.1:8080/latest-linux.json", true},
        {"http://localhost:8080/latest-linux.json", false},
        {"http://127.0.0.2/latest-linux.json", false},
        {"http://downloads.example.com/latest-linux.json", false},
        {"ftp://downloads.example.com/latest-linux.json", false},
        {"https://user@downloads.example.com/latest-linux.json", false},
        {"https://user:secret@downloads.example.com/latest-linux.json", false},
        {"https:///latest-linux.json", false},
        {"downloads.example.com/latest-linux.json", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto made = release::client(c.address, std::chrono::seconds(30), std::chrono::seconds(30));
        EXPECT_EQ(made.has_value(), c.allowed) << c.address;
        if (!made) {
            EXPECT_EQ(made.error(), "releases are only fetched over https") << c.address;
        }
    }
    const auto refused = release::latest("http://localhost:1/latest-linux.json");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "releases are only fetched over https");
}

TEST(ReleaseClient, GivesUpWhenNoDataComesWithinItsReadLimit) {
    FakeReleaseServer releases;
    std::atomic<bool> answered = false;
    // The head goes out at once; the body is held back until the client has given up.
    Reply held;
    held.wait_until([&] { return answered.load(); }).then("{}");
    releases.answer(held);
    const auto made =
        release::client(releases.list_url(), std::chrono::seconds(600), std::chrono::seconds(1));
    ASSERT_TRUE(made);

    const auto answer = made->fetch(release::list_limit);
    answered = true;

    ASSERT_FALSE(answer);
    EXPECT_EQ(release::failed("couldn't reach the release list", answer.error()),
              "couldn't reach the release list: no data arrived within the read time limit");
}

} // namespace
