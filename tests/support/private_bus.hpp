#pragma once
// A session bus of the tests' own (never the user's) with one connection on it that owns a well-known name
// and serves objects from a main loop on a thread of its own, so that a client under test can call it
// synchronously. Dropping it stops the loop before anything the callbacks use goes away.
//
// Usage, in a fake's source:
//     bus_ = std::make_unique<PrivateBus>(PrivateBus::Service{
//         .introspection = xml, .paths = {"/org/example/Thing"}, .vtable = &vtable, .data = state_.get(),
//         .name = "org.example.Thing"});
//     env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();

#include <gio/gio.h>
#include <string>
#include <thread>
#include <vector>

namespace varnel_test {

class PrivateBus {
public:
    struct Service {
        const char* introspection;
        // The object path of each interface of the introspection, in its order.
        std::vector<const char*> paths;
        const GDBusInterfaceVTable* vtable;
        void* data;
        const char* name;
    };

    explicit PrivateBus(const Service& service);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::string address() const;
    // The serving connection, for signals the fake emits.
    GDBusConnection* connection() const { return connection_; }

private:
    GTestDBus* bus_ = nullptr;
    GMainContext* context_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

} // namespace varnel_test
