/*
 * Hands each caller the write end of a pipe as its lock and keeps the read end, so the pipe itself
 * tells whether the lock is still held. The bus callback adds to the shared state, and `calls` and
 * `held` read it, with one mutex guarding both lists. The refusal flag is set before the bus
 * starts and isn't changed afterwards, so it is read without the mutex.
 */
#include "tests/support/fake_logind.hpp"

#include "tests/support/private_bus.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace varnel_test {

namespace {

constexpr const char* introspection = R"xml(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg name="what" type="s" direction="in"/>
      <arg name="who" type="s" direction="in"/>
      <arg name="why" type="s" direction="in"/>
      <arg name="mode" type="s" direction="in"/>
      <arg name="pipe_fd" type="h" direction="out"/>
    </method>
  </interface>
</node>)xml";

} // namespace

struct FakeLogind::State {
    bool refuse = false;
    mutable std::mutex mutex;
    std::vector<Inhibit> calls;
    std::vector<int> read_ends; // of the locks handed out

    // The read ends stay open until the state goes, even for locks long released, because `held`
    // polls each of them every time.
    ~State() {
        for (const int fd : read_ends) {
            ::close(fd);
        }
    }
};

namespace {

// The method's name isn't looked at, since the interface above declares `Inhibit` alone.
void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                 GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<FakeLogind::State*>(data);
    const gchar* what = nullptr;
    const gchar* who = nullptr;
    const gchar* why = nullptr;
    const gchar* mode = nullptr;
    // "&s" borrows the strings from `args` instead of copying them; the record below makes its own
    // copies.
    g_variant_get(args, "(&s&s&s&s)", &what, &who, &why, &mode);
    {
        const std::scoped_lock lock(state->mutex);
        // Recorded ahead of the refusal, so a refused call shows in `calls` too.
        state->calls.push_back({what, who, why, mode});
    }
    if (state->refuse) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "Permission denied");
        return;
    }
    int ends[2];
    // Close-on-exec keeps both ends out of programs the test starts: an inherited write end would
    // keep the lock held after the client had let go.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "no pipe");
        return;
    }
    GUnixFDList* list = g_unix_fd_list_new_from_array(&ends[1], 1); // takes the write end
    {
        // Stored before the answer goes out, so a client that has its lock already finds it
        // counted by `held`.
        const std::scoped_lock lock(state->mutex);
        state->read_ends.push_back(ends[0]);
    }
    // An "h" value is an index into the descriptor list sent along, not a descriptor: 0 is the
    // list's only entry.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
    g_object_unref(list); // the answer keeps its own reference until the descriptor is sent
}

const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};

} // namespace

FakeLogind::FakeLogind(bool refuse) : state_(std::make_shared<State>()) {
    state_->refuse = refuse;
    bus_ = std::make_unique<PrivateBus>(PrivateBus::Service{.introspection = introspection,
                                                            .paths = {"/org/freedesktop/login1"},
                                                            .vtable = &vtable,
                                                            .data = state_.get(),
                                                            .name = "org.freedesktop.login1"});
}

FakeLogind::~FakeLogind() = default;

std::string FakeLogind::address() const {
    return bus_->address();
}

std::vector<FakeLogind::Inhibit> FakeLogind::calls() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->calls;
}

// Polls each pipe without waiting. Hang-up is reported though only POLLIN is asked for, so with
// three locks handed out and the second closed, the polls give 0, 1, 0 and the count is 2.
int FakeLogind::held() const {
    const std::scoped_lock lock(state_->mutex);
    int count = 0;
    for (const int fd : state_->read_ends) {
        pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
        // A closed write end shows as hang-up; an open one leaves the pipe quiet.
        if (::poll(&watched, 1, 0) == 0) {
            ++count;
        }
    }
    return count;
}

} // namespace varnel_test
