/*
 * Gets one position per request from GeoClue over D-Bus, on a worker thread. `request` starts the
 * worker, which runs `locate` from connecting to stopping the client and then gives `Sharing` one
 * answer: a position, a refusal or a failure. The bus calls block, and the position arrives as a
 * signal, so the worker runs a main context of its own while it waits. The destructor stops and
 * joins the worker, which uses this object's settings.
 */
#include "prefs/geoclue.hpp"

#include <gio/gio.h>
#include <memory>

namespace varnel_desktop::prefs::location {

namespace {

constexpr const char* service = "org.freedesktop.GeoClue2";
constexpr const char* client_interface = "org.freedesktop.GeoClue2.Client";
constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";
constexpr guint32 city_accuracy = 4;

// One deleter for all the GLib types held here. The connection is closed before its reference is
// dropped, which is right only because `connect` makes a private one; closing a shared bus
// connection would cut off its other users.
struct Unref {
    void operator()(GDBusConnection* c) const {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
    void operator()(GVariant* v) const { g_variant_unref(v); }
    void operator()(GError* e) const { g_error_free(e); }
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;
using Variant = std::unique_ptr<GVariant, Unref>;
using Error = std::unique_ptr<GError, Unref>;

// What one request came to.
struct Outcome {
    // `failed` is the default, so a plain `return {}` in `locate` reports a failure.
    enum { failed, refused, found } kind = failed;
    Position position;
};

Connection connect(const GeoClueSettings& settings) {
    GError* error = nullptr;
    // Both branches give an allocated string, which is why the configured address is duplicated:
    // one `g_free` below then fits either.
    gchar* address = settings.bus_address
                         ? g_strdup(settings.bus_address->c_str())
                         : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    Error dropped(error);
    if (address == nullptr) {
        return nullptr;
    }
    // The first error now belongs to `dropped`. GLib expects the pointer to be null when it is
    // passed to another call.
    error = nullptr;
    // The message bus flag makes GLib register with the bus and get a unique name; without it this
    // would be a peer-to-peer connection.
    auto* made = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    Error failed(error);
    g_free(address);
    return Connection(made);
}

// Blocking calls to GeoClue on a borrowed connection, which must outlive this object. Each call
// replaces the kept error, so `refused` speaks of the latest call only and has to be asked before
// the next one.
class Client {
public:
    Client(GDBusConnection* bus, int time_out_ms) : bus_(bus), time_out_ms_(time_out_ms) {}

    // A method call; none when it failed, with the failure kept.
    Variant call(const std::string& path, const char* interface, const char* method, GVariant* args,
                 const char* reply) {
        GError* error = nullptr;
        // A reply whose type differs from `reply` is turned into an error as well, so a result
        // that isn't null can be unpacked without checking its signature again. Floating arguments
        // are consumed by the call.
        GVariant* answer = g_dbus_connection_call_sync(bus_, service, path.c_str(), interface, method, args,
                                                       G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE,
                                                       time_out_ms_, nullptr, &error);
        last_error_.reset(error);
        return Variant(answer);
    }
    bool set(const std::string& path, const char* name, GVariant* value) {
        return call(path, properties_interface, "Set", g_variant_new("(ssv)", client_interface, name, value),
                    "()") != nullptr;
    }
    bool refused() const {
        // Errors raised on this side, such as a timeout, are no refusal; only an error sent back
        // over the bus can be one.
        if (!last_error_ || !g_dbus_error_is_remote_error(last_error_.get())) {
            return false;
        }
        gchar* name = g_dbus_error_get_remote_error(last_error_.get());
        const bool denied = g_strcmp0(name, "org.freedesktop.DBus.Error.AccessDenied") == 0;
        g_free(name);
        return denied;
    }

private:
    GDBusConnection* bus_;
    int time_out_ms_;
    Error last_error_;
};

// Shared between the signal handler and the wait loop. It needs no lock, as the handler runs on
// the waiting thread, inside its context's iterations.
struct Waiting {
    std::optional<std::string> location;
};

void on_location_updated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    const gchar* old_path = nullptr;
    const gchar* new_path = nullptr;
    // The `&` formats borrow the paths from `parameters`, which lives only for this call; the
    // assignment below copies the one that is kept.
    g_variant_get(parameters, "(&o&o)", &old_path, &new_path);
    // D-Bus has no null object path, so "/" stands for no location and the wait goes on.
    if (g_strcmp0(new_path, "/") != 0) {
        static_cast<Waiting*>(data)->location = new_path;
    }
}

std::optional<Position> read_position(Client& client, const std::string& path) {
    const auto all = client.call(path, properties_interface, "GetAll",
                                 g_variant_new("(s)", "org.freedesktop.GeoClue2.Location"), "(a{sv})");
    if (!all) {
        return std::nullopt;
    }
    // The reply is a tuple with the dictionary as its single child, and the lookups need the
    // dictionary itself.
    Variant entries(g_variant_get_child_value(all.get(), 0));
    Position position;
    if (!g_variant_lookup(entries.get(), "Latitude", "d", &position.latitude) ||
        !g_variant_lookup(entries.get(), "Longitude", "d", &position.longitude)) {
        return std::nullopt;
    }
    guint64 seconds = 0;
    guint64 micros = 0;
    if (g_variant_lookup(entries.get(), "Timestamp", "(tt)", &seconds, &micros)) {
        // GeoClue gives whole seconds and the microseconds beyond them: (100, 250000) becomes
        // 100.25 seconds after the clock's epoch, converted to the clock's own tick. Without a
        // timestamp the position counts as taken now.
        position.taken = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::seconds(seconds) + std::chrono::microseconds(micros)));
    } else {
        position.taken = Clock::now();
    }
    return position;
}

// Waits on this thread's own main context for the client's first position.
std::optional<std::string> wait_for_location(GMainContext* context, const Waiting& waiting,
                                             std::chrono::milliseconds wait, const std::stop_token& stop) {
    // A tick every 100 ms lets the loop see the deadline and a stop without an event of its own.
    GSource* tick = g_timeout_source_new(100);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    // The steady clock keeps the wait's length right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!waiting.location && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
        // Blocks until something is dispatched, at the latest the next tick, so a stop or the
        // deadline is noticed after about 100 ms.
        g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    return waiting.location;
}

Outcome locate(const GeoClueSettings& settings, const std::stop_token& stop) {
    const Connection bus = connect(settings);
    if (!bus) {
        return {};
    }
    // Limits each single call; the wait for the position has its own limit in `settings.wait`.
    const int time_out_ms = 10'000;
    Client client(bus.get(), time_out_ms);
    const auto got = client.call("/org/freedesktop/GeoClue2/Manager", "org.freedesktop.GeoClue2.Manager",
                                 "GetClient", nullptr, "(o)");
    if (!got) {
        return {client.refused() ? Outcome::refused : Outcome::failed, {}};
    }
    const gchar* path_text = nullptr;
    g_variant_get(got.get(), "(&o)", &path_text);
    const std::string path = path_text;
    // Both properties are set before `Start`, since GeoClue identifies the application by its
    // desktop id when the client starts. A failure here, even a denied one, is reported as
    // `failed`.
    if (!client.set(path, "DesktopId", g_variant_new_string(settings.desktop_id.c_str())) ||
        !client.set(path, "RequestedAccuracyLevel", g_variant_new_uint32(city_accuracy))) {
        return {};
    }

    const std::unique_ptr<GMainContext, Unref> context(g_main_context_new());
    // GDBus delivers a signal to the context that was the thread's default when it was subscribed
    // to, so the push has to come before the subscription.
    g_main_context_push_thread_default(context.get());
    Waiting waiting;
    // Subscribed before `Start` so that a position sent right after the start isn't missed.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus.get(), nullptr, client_interface, "LocationUpdated", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_location_updated, &waiting, nullptr);
    Outcome outcome;
    if (client.call(path, client_interface, "Start", nullptr, "()")) {
        if (const auto location = wait_for_location(context.get(), waiting, settings.wait, stop)) {
            if (auto position = read_position(client, *location)) {
                outcome = {Outcome::found, *position};
            }
        }
        // Runs after every successful start, also when the wait ended without a position. Its
        // result changes nothing about the outcome.
        [[maybe_unused]] const auto stopped = client.call(path, client_interface, "Stop", nullptr, "()");
    } else if (client.refused()) {
        outcome.kind = Outcome::refused;
    }
    // The handler holds a pointer to `waiting`, so the subscription must end before this function
    // returns.
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    g_main_context_pop_thread_default(context.get());
    return outcome;
}

} // namespace

GeoCluePositions::GeoCluePositions(GeoClueSettings settings) : settings_(std::move(settings)) {}

GeoCluePositions::~GeoCluePositions() {
    const std::scoped_lock lock(mutex_);
    // Assigning an empty thread asks the old one to stop and joins it. The stop is looked at only
    // while waiting for a position; a bus call under way ends first, by its answer or its time
    // limit.
    worker_ = {};
}

Permission GeoCluePositions::permission() {
    return Permission::allowed;
}

void GeoCluePositions::ask_permission(Sharing& sharing) {
    // There is no separate question to put: the request itself leads GeoClue to ask, and a refusal
    // comes back as its answer.
    request(sharing);
}

void GeoCluePositions::request(Sharing& sharing) {
    const std::scoped_lock lock(mutex_);
    // The previous request has answered already (one is asked for at a time); this only collects its thread.
    worker_ = std::jthread([this, &sharing](const std::stop_token& stop) {
        const Outcome outcome = locate(settings_, stop);
        // A request stopped before it has a position comes out as `failed` and still answers, so
        // `sharing` must stay alive until the worker has been joined.
        switch (outcome.kind) {
        case Outcome::found:
            sharing.position(outcome.position);
            return;
        case Outcome::refused:
            sharing.permission_changed(Permission::refused);
            return;
        case Outcome::failed:
            sharing.position_failed();
            return;
        }
    });
}

} // namespace varnel_desktop::prefs::location
