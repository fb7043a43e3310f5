#include "tests/support/fake_geoclue.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace varnel_test {

namespace {

constexpr const char* introspection = R"xml(<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <method name="GetClient"><arg name="client" type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <method name="Start"/>
    <method name="Stop"/>
    <signal name="LocationUpdated"><arg name="old" type="o"/><arg name="new" type="o"/></signal>
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Latitude" type="d" access="read"/>
    <property name="Longitude" type="d" access="read"/>
    <property name="Timestamp" type="(tt)" access="read"/>
  </interface>
</node>)xml";

constexpr const char* client_path = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char* location_path = "/org/freedesktop/GeoClue2/Location/1";

} // namespace

struct FakeGeoClue::State {
    Mode mode;
    Fix fix;
    GTestDBus* bus = nullptr;
    GDBusConnection* connection = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<std::string> calls;

    void record(std::string call) {
        const std::scoped_lock lock(mutex);
        calls.push_back(std::move(call));
    }
};

namespace {

void method_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<FakeGeoClue::State*>(data);
    state->record(method);
    if (g_strcmp0(method, "GetClient") == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", client_path));
        return;
    }
    if (g_strcmp0(method, "Start") == 0 && state->mode == FakeGeoClue::Mode::refuse) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "'varnel' disallowed, no agent for UID 0");
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "Start") == 0 && state->mode == FakeGeoClue::Mode::answer) {
        g_dbus_connection_emit_signal(connection, nullptr, client_path, "org.freedesktop.GeoClue2.Client",
                                      "LocationUpdated", g_variant_new("(oo)", "/", location_path), nullptr);
    }
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GError**, gpointer data) {
    const auto* state = static_cast<FakeGeoClue::State*>(data);
    const auto since = state->fix.taken.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - seconds);
    if (g_strcmp0(name, "Latitude") == 0) {
        return g_variant_new_double(state->fix.latitude);
    }
    if (g_strcmp0(name, "Longitude") == 0) {
        return g_variant_new_double(state->fix.longitude);
    }
    if (g_strcmp0(name, "Timestamp") == 0) {
        return g_variant_new("(tt)", static_cast<guint64>(seconds.count()),
                             static_cast<guint64>(micros.count()));
    }
    return g_variant_new_string("");
}

gboolean set_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                      GVariant* value, GError**, gpointer data) {
    gchar* shown = g_variant_print(value, FALSE);
    static_cast<FakeGeoClue::State*>(data)->record(fmt::format("Set {}={}", name, shown));
    g_free(shown);
    return TRUE;
}

const GDBusInterfaceVTable vtable = {method_call, get_property, set_property, {}};

} // namespace

FakeGeoClue::FakeGeoClue(Mode mode, Fix fix) : state_(std::make_shared<State>()) {
    state_->mode = mode;
    state_->fix = fix;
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
    const char* paths[] = {"/org/freedesktop/GeoClue2/Manager", client_path, location_path};
    for (int i = 0; i < 3; ++i) {
        g_dbus_connection_register_object(state_->connection, paths[i], node->interfaces[i], &vtable,
                                          state_.get(), nullptr, nullptr);
    }
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        state_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.GeoClue2", 0U), G_VARIANT_TYPE("(u)"),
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

FakeGeoClue::~FakeGeoClue() {
    g_main_loop_quit(state_->loop);
    state_->thread.join();
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
    g_object_unref(state_->connection);
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    g_test_dbus_down(state_->bus);
    g_object_unref(state_->bus);
}

std::string FakeGeoClue::address() const {
    return g_test_dbus_get_bus_address(state_->bus);
}

std::vector<std::string> FakeGeoClue::calls() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->calls;
}

} // namespace varnel_test
