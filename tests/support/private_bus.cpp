/*
 * Brings up a private message bus and a connection that answers calls on it from a second thread.
 * The constructor does all the setup on the calling thread: it registers the objects, claims the
 * name, and only then starts the loop on the context the registrations were tied to. The
 * destructor stops and joins that thread before it releases the connection, the context and the
 * bus.
 */
#include "tests/support/private_bus.hpp"

#include <stdexcept>

namespace varnel_test {
namespace {

[[noreturn]] void fail(GError* error) {
    // The message belongs to the error, so it is copied before the error is freed.
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
}

void own_name(GDBusConnection* connection, const char* name) {
    GError* error = nullptr;
    GVariant* owned = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 0U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (owned == nullptr) {
        fail(error);
    }
    g_variant_unref(owned);
}

void serve(GDBusConnection* connection, const PrivateBus::Service& service) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(service.introspection, nullptr);
    for (std::size_t i = 0; i < service.paths.size(); ++i) {
        // Path i goes with interface i of the XML, so there must be no more paths than interfaces.
        // The registration keeps its own reference to the interface, which lets the node go below.
        g_dbus_connection_register_object(connection, service.paths[i], node->interfaces[i], service.vtable,
                                          service.data, nullptr, nullptr);
    }
    g_dbus_node_info_unref(node);
}

} // namespace

PrivateBus::PrivateBus(const Service& service) : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(bus_);
    context_ = g_main_context_new();
    // The objects' calls are dispatched on the context that was the thread's default when they were
    // registered: this loop's.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) {
        // The throw skips the pop further down, and the calling thread would keep this context as
        // its default.
        g_main_context_pop_thread_default(context_);
        fail(error);
    }
    serve(connection_, service);
    // The name is claimed after the objects are registered, so a client that sees the name finds
    // them there.
    own_name(connection_, service.name);
    g_main_context_pop_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([context = context_, loop = loop_] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
}

PrivateBus::~PrivateBus() {
    // Quit from inside the loop: a quit asked before the thread got to run it would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
}

std::string PrivateBus::address() const {
    return g_test_dbus_get_bus_address(bus_);
}

} // namespace varnel_test
