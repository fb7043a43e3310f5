#pragma once
// The maker's release server on a free loopback port: the release list at `/latest-linux.json`, answered as
// the test sets it, and every request recorded. The archives it names lie on the same origin unless the test
// says otherwise.
//
//     varnel_test::FakeReleaseServer releases;
//     releases.publish({.version = "1.4.2-57", .url = releases.url_of("/Varnel-1.4.2-57.tar")});
//     auto release = release::latest(releases.list_url());

#include "tests/support/fake_http.hpp"

#include <string>
#include <string_view>

namespace varnel_test {

// A release list as written: its three members (other members, when given, come first, as raw JSON).
struct Listing {
    std::string version = "1.4.2-57";
    std::string url;
    std::string sha256 = std::string(64, 'a');
    std::string extra_members{}; // e.g. R"("notes": "Faster",)"
};

// The list's JSON text.
std::string list_body(const Listing& listing);

class FakeReleaseServer {
public:
    FakeReleaseServer();

    std::string list_url() const;                    // "http://127.0.0.1:PORT/latest-linux.json"
    std::string url_of(std::string_view path) const; // "http://127.0.0.1:PORT{path}"

    // The list answers 200 with this listing.
    void publish(const Listing& listing);
    // The list answers with this body, whatever it holds.
    void publish_body(std::string body);
    // The list answers as given (a status, a redirect, a silence).
    void answer(Reply reply);

    FakeHttp& http() { return http_; }

private:
    FakeHttp http_;
};

} // namespace varnel_test
