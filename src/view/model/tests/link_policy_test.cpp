/*
 * Runs link_allowed over a table of URLs, each paired with the verdict expected for it, and prints
 * the URL when the two differ.
 */
#include "view/model/thread/link_policy.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::thread {
namespace {

TEST(LinkPolicy, OpensHttpsAnywhereAndHttpOnlyOnLoopback) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/docs?a=1#b", true},
        {"HTTPS://Example.com", true},
        {"http://127.0.0.1:8787/captures", true},
        {"http://127.3.4.5/", true},
        {"http://[::1]:8080/", true},
        {"http://localhost:3000", true},
        {"http://LocalHost/", true},
        {"http://example.com/", false},
        {"http://10.0.0.1/", false},
        {"http://localhost.example.com/", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://127.0.0.1@example.com/", false}, // the host is example.com
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"mailto:someone@example.com", false},
        {"ftp://example.com/", false},
        {"/relative/path", false},
        {"#anchor", false},
        {"https://", false},
        {"https:///path", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(link_allowed(url), allowed) << url;
    }
}

} // namespace
} // namespace varnel_desktop::view::model::thread
