#include "tests/support/fake_portal.hpp"

#include <atomic>
#include <gio/gio.h>
#include <stdexcept>
#include <thread>

namespace varnel_test {

namespace {

constexpr const char* introspection = R"xml(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg name="namespace" type="s" direction="in"/><arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg name="namespace" type="s"/><arg name="key" type="s"/>
      <arg name="value" type="v"/></signal>
  </interface>
</node>)xml";

constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* colour_scheme = "color-scheme";

} // namespace

struct FakePortal::State {
    std::atomic<std::uint32_t> scheme{0};
    std::atomic<int> reads{0};
    GTestDBus* bus = nullptr;
    GDBusConnection* connection = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
};

namespace {

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<FakePortal::State*>(data);
    const gchar* group = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &group, &key);
    if (g_strcmp0(method, "Read") != 0 || g_strcmp0(group, appearance) != 0 ||
        g_strcmp0(key, colour_scheme) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "Requested setting not found");
        return;
    }
    ++state->reads;
    // `Read` wraps the setting's variant in one more.
    GVariant* inner = g_variant_new_variant(g_variant_new_uint32(state->scheme.load()));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
}

const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};

} // namespace

FakePortal::FakePortal(std::uint32_t scheme) : state_(std::make_shared<State>()) {
    state_->scheme = scheme;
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
    g_dbus_connection_register_object(state_->connection, portal_path, node->interfaces[0], &vtable,
                                      state_.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        state_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0U), G_VARIANT_TYPE("(u)"),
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

FakePortal::~FakePortal() {
    g_main_loop_quit(state_->loop);
    state_->thread.join();
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
    g_object_unref(state_->connection);
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    g_test_dbus_down(state_->bus);
    g_object_unref(state_->bus);
}

std::string FakePortal::address() const {
    return g_test_dbus_get_bus_address(state_->bus);
}

void FakePortal::set_scheme(std::uint32_t scheme) {
    state_->scheme = scheme;
    // Broadcast, as the portal sends it: the new value in one variant.
    g_dbus_connection_emit_signal(
        state_->connection, nullptr, portal_path, settings_interface, "SettingChanged",
        g_variant_new("(ssv)", appearance, colour_scheme, g_variant_new_uint32(scheme)), nullptr);
    g_dbus_connection_flush_sync(state_->connection, nullptr, nullptr);
}

int FakePortal::reads() const {
    return state_->reads.load();
}

} // namespace varnel_test
