#pragma once
// A test of the real Secret Service runs only inside private_keyring.sh, which starts a session bus and a
// keyring daemon of its own: never against the user's own keyring.
//
//     class Keychain : public varnel_test::PrivateKeyringTest { … };

#include <cstdlib>
#include <gtest/gtest.h>
#include <string_view>

namespace varnel_test {

class PrivateKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* inside = std::getenv("VARNEL_PRIVATE_KEYRING");
            inside == nullptr || std::string_view(inside) != "1") {
            GTEST_SKIP() << "run through tests/support/private_keyring.sh";
        }
    }
};

} // namespace varnel_test
