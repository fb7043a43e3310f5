#pragma once
// A test of the real Secret Service runs only inside private_keyring.sh, which starts a session bus and a
// keyring daemon of its own: never against the user's own keyring.
//
//     class Keychain : public varnel_test::PrivateKeyringTest { … };

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <string_view>

namespace varnel_test {

inline constexpr const char* outside_private_keyring = "run through tests/support/private_keyring.sh";

// Whether this runs inside private_keyring.sh; a fixture of another base skips when not:
//     if (!varnel_test::inside_private_keyring()) { GTEST_SKIP() << varnel_test::outside_private_keyring; }
inline bool inside_private_keyring() {
    const char* inside = std::getenv("VARNEL_PRIVATE_KEYRING");
    return inside != nullptr && std::string_view(inside) == "1";
}

// Adds what a program started by the test needs to reach the test's keyring (its session bus, runtime and
// data folders), as this process has them; a variable `env` already holds stays as it is.
inline void add_keyring_env(std::map<std::string, std::string>& env) {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
        if (const char* value = std::getenv(name)) {
            env.emplace(name, value);
        }
    }
}

class PrivateKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inside_private_keyring()) {
            GTEST_SKIP() << outside_private_keyring;
        }
    }
};

} // namespace varnel_test
