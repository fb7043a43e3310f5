/*
 * Serves a single setting, the colour scheme, on a private bus and counts how often it is read.
 * The bus callback and the test's own calls meet only in two atomics. A change is stored before it
 * is announced, so a client that reads again on hearing the signal gets the new value.
 */
#include "tests/support/fake_portal.hpp"

#include "tests/support/private_bus.hpp"

#include <atomic>
#include <gio/gio.h>
#include <stdexcept>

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

// Used both to register the object and to emit its signal, so that a client subscribed to this
// path hears the changes of the object it reads.
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* colour_scheme = "color-scheme";

} // namespace

// No rule ties the two values together, so separate atomics are enough and no mutex is needed.
struct FakePortal::State {
    std::atomic<std::uint32_t> scheme{0};
    std::atomic<int> reads{0};
};

namespace {

// Any other method, group or key gets the NotFound error and leaves the read count as it was.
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
    // Counted before the answer is sent, so a client holding its answer is already included in
    // `reads`.
    ++state->reads;
    // `Read` wraps the setting's variant in one more.
    GVariant* inner = g_variant_new_variant(g_variant_new_uint32(state->scheme.load()));
    // A scheme of 1 goes out as a variant holding a variant holding the number 1. The new values
    // are floating references, which the enclosing tuple and then the call take over, so nothing
    // is released here.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
}

const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};

} // namespace

FakePortal::FakePortal(std::uint32_t scheme) : state_(std::make_shared<State>()) {
    // Set before the bus starts, so that even the first read gets the test's value.
    state_->scheme = scheme;
    bus_ = std::make_unique<PrivateBus>(PrivateBus::Service{.introspection = introspection,
                                                            .paths = {portal_path},
                                                            .vtable = &vtable,
                                                            .data = state_.get(),
                                                            .name = "org.freedesktop.portal.Desktop"});
}

FakePortal::~FakePortal() = default;

std::string FakePortal::address() const {
    return bus_->address();
}

// The old value isn't compared with the new one, so setting the same scheme again still sends a
// signal.
void FakePortal::set_scheme(std::uint32_t scheme) {
    state_->scheme = scheme;
    // Broadcast, as the portal sends it: the new value in one variant.
    g_dbus_connection_emit_signal(
        bus_->connection(), nullptr, portal_path, settings_interface, "SettingChanged",
        g_variant_new("(ssv)", appearance, colour_scheme, g_variant_new_uint32(scheme)), nullptr);
    // Emitting only queues the signal; this waits for the queue to be written out. It doesn't wait
    // for a client to act on the signal.
    g_dbus_connection_flush_sync(bus_->connection(), nullptr, nullptr);
}

int FakePortal::reads() const {
    return state_->reads.load();
}

} // namespace varnel_test
