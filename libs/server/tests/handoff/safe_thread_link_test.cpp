// Which thread links from T3's launch answer are passed on: only the web app's own page of that thread.

#include "server/handoff/t3_client/safe_thread_link.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using varnel_server::handoff::t3_client::safe_thread_link;

struct Link {
    std::string link;
    std::string thread_id;
    bool safe;
};

class SafeThreadLink : public ::testing::TestWithParam<Link> {};

TEST_P(SafeThreadLink, Decides) {
    EXPECT_EQ(safe_thread_link(GetParam().link, GetParam().thread_id), GetParam().safe)
        << GetParam().link << " for " << GetParam().thread_id;
}

INSTANTIATE_TEST_SUITE_P(
    Links, SafeThreadLink,
    ::testing::Values(
        Link{"https://app.t3.codes/threads/p1/thread-1", "thread-1", true},
        Link{"HTTPS://APP.T3.CODES/threads/p1/thread-1", "thread-1",
             true}, // scheme and host read in any case
        Link{"https://app.t3.codes:443/threads/p1/thread-1", "thread-1", true}, // the default port is no port
        Link{"https://app.t3.codes/threads/p1/a+b%2Fc%C3%A9*-._", "a b/cé*-._", true},
        Link{"https://app.t3.codes/threads/p1/a%20b", "a b", false}, // a space is a plus sign in this form
        Link{"https://app.t3.codes/threads/p1/a%2fb", "a/b", false}, // escapes in upper case only
        Link{"https://app.t3.codes/threads/p1/a/b", "a/b", false},   // an id with a slash is not split
        Link{"https://app.t3.codes/threads/p1/x%2F..%2Fthread-1", "thread-1", false},
        Link{"https://app.t3.codes/threads/./thread-1", "thread-1",
             false}, // a browser opens /threads/thread-1
        Link{"https://app.t3.codes/threads/%2E%2e/p1/thread-1", "thread-1", false},
        Link{"https://app.t3.codes/threads/p1/.", ".", false},
        Link{"https://app.t3.codes/threads/p1/thread-2", "thread-1", false},
        Link{"http://app.t3.codes/threads/p1/thread-1", "thread-1", false},
        Link{"https://app.t3.codes.evil.example/threads/p1/thread-1", "thread-1", false},
        Link{"https://t3.codes/threads/p1/thread-1", "thread-1", false},
        Link{"https://app.t3.codes:8443/threads/p1/thread-1", "thread-1", false},
        Link{"https://user@app.t3.codes/threads/p1/thread-1", "thread-1", false},
        Link{"https://:secret@app.t3.codes/threads/p1/thread-1", "thread-1", false},
        Link{"https://app.t3.codes/threads/p1/thread-1?", "thread-1", false},
        Link{"https://app.t3.codes/threads/p1/thread-1?x=1", "thread-1", false},
        Link{"https://app.t3.codes/threads/p1/thread-1#", "thread-1", false},
        Link{"https://app.t3.codes/threads/thread-1", "thread-1", false},
        Link{"https://app.t3.codes/threads/p1/thread-1/", "thread-1", false},
        Link{"https://app.t3.codes/threads//thread-1", "thread-1", false},
        Link{"https://app.t3.codes/thread/p1/thread-1", "thread-1", false},
        Link{"/threads/p1/thread-1", "thread-1", false}, Link{"", "thread-1", false}));

} // namespace
