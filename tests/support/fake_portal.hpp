#pragma once
// The desktop portal's Settings interface for the tests, on a private session bus of its own (never the
// user's): `Read` answers the `org.freedesktop.appearance` `color-scheme` it holds (1 dark, 2 light, 0 no
// preference), and a change is announced with `SettingChanged`, as the portal does when the desktop switches.
//
// Usage:
//     varnel_test::FakePortal portal(2);
//     env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(portal.address()));
//     portal.set_scheme(1);                                   // the desktop goes dark

#include <cstdint>
#include <memory>
#include <string>

namespace varnel_test {

class PrivateBus;

class FakePortal {
public:
    explicit FakePortal(std::uint32_t scheme);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // The private bus's address, for the app under test.
    std::string address() const;
    void set_scheme(std::uint32_t scheme);
    // How many times the scheme was read.
    int reads() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    // Declared after the state its callbacks use, so that it stops first.
    std::unique_ptr<PrivateBus> bus_;
};

} // namespace varnel_test
