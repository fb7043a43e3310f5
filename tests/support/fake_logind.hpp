#pragma once
// logind's inhibitor locks for the tests, on a private message bus of its own (never the system bus):
// `org.freedesktop.login1.Manager.Inhibit` records what it was asked and hands out the write end of a pipe,
// as logind does; the lock counts as held until every copy of that end is closed. Or it refuses, as logind
// does a caller it doesn't allow.

#include <memory>
#include <string>
#include <vector>

namespace varnel_test {

class PrivateBus;

class FakeLogind {
public:
    struct Inhibit {
        std::string what;
        std::string who;
        std::string why;
        std::string mode;
    };

    explicit FakeLogind(bool refuse = false);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // The private bus's address, for the client under test.
    std::string address() const;
    std::vector<Inhibit> calls() const;
    // How many of the locks handed out are still held.
    int held() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    // Declared after the state its callbacks use, so that it stops first.
    std::unique_ptr<PrivateBus> bus_;
};

} // namespace varnel_test
