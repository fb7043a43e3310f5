/*
 * Answers GeoClue's manager, client and location objects through one set of GDBus callbacks,
 * registered on a private bus. The client under test gets a client path, sets its properties and
 * calls Start; in answer mode a signal then names the location object, whose properties are read
 * from the fix. The callbacks share one State: calls is guarded by its mutex, while mode and fix
 * are set once before the bus exists and only read afterwards.
 */
#include "tests/support/fake_geoclue.hpp"

#include "tests/support/private_bus.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <mutex>
#include <stdexcept>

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

// GetClient and LocationUpdated hand out these paths, so both must also be among the paths
// registered in the constructor; otherwise the client would be sent to an object that is not
// there.
constexpr const char* client_path = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char* location_path = "/org/freedesktop/GeoClue2/Location/1";

} // namespace

struct FakeGeoClue::State {
    Mode mode;
    Fix fix;
    mutable std::mutex mutex;
    std::vector<std::string> calls;

    void record(std::string call) {
        const std::scoped_lock lock(mutex);
        calls.push_back(std::move(call));
    }
};

namespace {

// Every method is recorded before it is answered, so a refused Start shows up in calls() too.
// Object path and interface are ignored; the method name alone decides.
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
    // An empty reply, also for Start in silent mode: there the call succeeds and no location
    // follows.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "Start") == 0 && state->mode == FakeGeoClue::Mode::answer) {
        // Sent after the reply to Start, so the client sees its call succeed first. An object path
        // cannot be empty, so "/" fills the place of the old location.
        g_dbus_connection_emit_signal(connection, nullptr, client_path, "org.freedesktop.GeoClue2.Client",
                                      "LocationUpdated", g_variant_new("(oo)", "/", location_path), nullptr);
    }
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GError**, gpointer data) {
    const auto* state = static_cast<FakeGeoClue::State*>(data);
    const auto since = state->fix.taken.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // The part of the time below a full second: a fix taken 1000.25 s after the epoch gives the
    // pair (1000, 250000).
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
    // Printed without type annotations but in GVariant text form, so a string keeps its quotes
    // (Set DesktopId='varnel') and a number stands bare. The returned text is ours to free.
    gchar* shown = g_variant_print(value, FALSE);
    static_cast<FakeGeoClue::State*>(data)->record(fmt::format("Set {}={}", name, shown));
    g_free(shown);
    return TRUE;
}

const GDBusInterfaceVTable vtable = {method_call, get_property, set_property, {}};

} // namespace

FakeGeoClue::FakeGeoClue(Mode mode, Fix fix) : state_(std::make_shared<State>()) {
    // Must be filled in before the bus is given the raw pointer, because the callbacks read mode
    // and fix without the lock.
    state_->mode = mode;
    state_->fix = fix;
    bus_ = std::make_unique<PrivateBus>(
        PrivateBus::Service{.introspection = introspection,
                            .paths = {"/org/freedesktop/GeoClue2/Manager", client_path, location_path},
                            .vtable = &vtable,
                            .data = state_.get(),
                            .name = "org.freedesktop.GeoClue2"});
}

// Defined here because PrivateBus is an incomplete type in the header, and unique_ptr needs the
// full type to destroy it.
FakeGeoClue::~FakeGeoClue() = default;

std::string FakeGeoClue::address() const {
    return bus_->address();
}

std::vector<std::string> FakeGeoClue::calls() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->calls;
}

} // namespace varnel_test
