// Opening the sign-in page: only web addresses go to the opener, which is started directly with the address
// as its one argument.

#include "account/browser.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

namespace account = varnel_desktop::account;
namespace fs = std::filesystem;

// Gives each test a folder with its opener scripts and the file "opened", where they log their
// arguments. The process id in the name keeps test processes that run side by side apart.
class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("varnel-browser-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // An opener that writes its arguments, one a line, and exits with `status`.
    fs::path opener(int status) {
        const auto script = folder_ / ("opener-" + std::to_string(status));
        // Appends, so several openings add up in order. The stream is a temporary that closes at
        // the end of the statement; Linux refuses to run a script that is still open for writing.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                              << (folder_ / "opened").string() << "'\nexit " << status << "\n";
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
    // Empty when the file doesn't exist, which is how a test sees that no opener ran.
    std::string opened() const {
        std::ifstream in(folder_ / "opened");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
};

TEST_F(Browser, HandsAWebAddressToTheOpenerAsItsOneArgument) {
    // A shell would run "$(id)", split at ";" and "&" and strip the quotes; the address arriving
    // unchanged on one line shows that none is involved.
    const std::string address = "https://varnel.app/account/add-mac/?challenge=$(id)&name='Ann;s'%20Mac";
    ASSERT_TRUE(account::open_in_browser(address, opener(0)));
    ASSERT_TRUE(account::open_in_browser("http://127.0.0.1:8080/account/add-mac/", opener(0)));
    EXPECT_EQ(opened(), address + "\nhttp://127.0.0.1:8080/account/add-mac/\n");
}

TEST_F(Browser, RefusesEverythingButHttpsAndLoopbackHttp) {
    // "--help" would reach the opener as an option rather than an address.
    for (const auto* address : {"http://varnel.app/", "http://localhost:8080/", "file:///etc/passwd",
                                "javascript:alert(1)", "--help", "ftp://varnel.app/", ""}) {
        const auto refused = account::open_in_browser(address, opener(0));
        ASSERT_FALSE(refused) << address;
        EXPECT_EQ(refused.error(), std::string("not a web address: ") + address);
    }
    EXPECT_EQ(opened(), "");
}

TEST_F(Browser, AnOpenerThatFailsOrIsMissingIsAnError) {
    // The message has the opener's file name without its folder, and its exit status.
    EXPECT_EQ(account::open_in_browser("https://varnel.app/", opener(4)).error(),
              "opener-4 couldn't open the browser (exit 4)");
    // Neither a path without a file nor a bare name that can't be found may pass for an opened
    // browser.
    EXPECT_FALSE(account::open_in_browser("https://varnel.app/", folder_ / "missing"));
    EXPECT_FALSE(account::open_in_browser("https://varnel.app/", "no-such-opener-anywhere"));
}

} // namespace
