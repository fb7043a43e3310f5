#include "tests/support/fake_logind.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <thread>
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
    GTestDBus* bus = nullptr;
    GDBusConnection* connection = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<Inhibit> calls;
    std::vector<int> read_ends; // of the locks handed out

    ~State() {
        for (const int fd : read_ends) {
            ::close(fd);
        }
    }
};

namespace {

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                 GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<FakeLogind::State*>(data);
    const gchar* what = nullptr;
    const gchar* who = nullptr;
    const gchar* why = nullptr;
    const gchar* mode = nullptr;
    g_variant_get(args, "(&s&s&s&s)", &what, &who, &why, &mode);
    {
        const std::scoped_lock lock(state->mutex);
        state->calls.push_back({what, who, why, mode});
    }
    if (state->refuse) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "Permission denied");
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "no pipe");
        return;
    }
    GUnixFDList* list = g_unix_fd_list_new_from_array(&ends[1], 1); // takes the write end
    {
        const std::scoped_lock lock(state->mutex);
        state->read_ends.push_back(ends[0]);
    }
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
    g_object_unref(list); // the answer keeps its own reference until the descriptor is sent
}

const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};

} // namespace

FakeLogind::FakeLogind(bool refuse) : state_(std::make_shared<State>()) {
    state_->refuse = refuse;
    state_->bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(state_->bus);
    GError* error = nullptr;
    state_->context = g_main_context_new();
    g_main_context_push_thread_default(state_->context);
    state_->connection = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(state_->bus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (state_->connection == nullptr) {
        throw std::runtime_error(error->message);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    g_dbus_connection_register_object(state_->connection, "/org/freedesktop/login1", node->interfaces[0],
                                      &vtable, state_.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        state_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0U), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (owned == nullptr) {
        throw std::runtime_error(error->message);
    }
    g_variant_unref(owned);
    g_main_context_pop_thread_default(state_->context);
    state_->loop = g_main_loop_new(state_->context, FALSE);
    state_->thread = std::thread([state = state_] {
        g_main_context_push_thread_default(state->context);
        g_main_loop_run(state->loop);
        g_main_context_pop_thread_default(state->context);
    });
}

FakeLogind::~FakeLogind() {
    g_main_loop_quit(state_->loop);
    state_->thread.join();
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
    g_object_unref(state_->connection);
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    g_test_dbus_down(state_->bus);
    g_object_unref(state_->bus);
}

std::string FakeLogind::address() const {
    return g_test_dbus_get_bus_address(state_->bus);
}

std::vector<FakeLogind::Inhibit> FakeLogind::calls() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->calls;
}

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
