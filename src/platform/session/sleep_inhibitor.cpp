/*
 * Takes a lock against sleep and idling and keeps it for as long as the SleepInhibitor lives.
 * take() asks logind over D-Bus first and, if that fails, runs systemd-inhibit around a small
 * shell command. Both ways end in a Held whose destructor gives the lock up: one closes a
 * descriptor, the other closes the command's input. The calls block, and the wait for logind's
 * answer and the wait for the tool each get the whole time-out.
 */
#include "platform/session/sleep_inhibitor.hpp"

#include "common/launcher.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "platform/processes/tool_path.hpp"

#include <boost/asio/connect_pipe.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <cstdlib>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <thread>
#include <unistd.h>

namespace varnel_desktop::platform::session {
namespace asio = boost::asio;
namespace bp = boost::process::v2;

namespace {

// Both ways pass on these same values, so the lock is of the same kind whichever of them takes it.
constexpr const char* what = "sleep:idle";
constexpr const char* who = "Varnel";
constexpr const char* mode = "block";
// What the tool runs while it holds the lock: it says so, then waits for our end of its input to close.
constexpr const char* holding_command = "echo held; exec cat >/dev/null";

// How long a ToolLock's destructor may hold up its caller while it waits for the tool to end by
// itself.
constexpr std::chrono::milliseconds tool_ends_within{1000};

template <class T> using Result = std::expected<T, std::string>;

// One deleter for all the GLib types here, chosen by overload; unique_ptr doesn't call it for
// null, so the overloads needn't check. The connection is one that connect() opened for itself, so
// closing it disturbs no other user of the bus.
struct Unref {
    void operator()(GDBusConnection* c) const {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
    void operator()(GVariant* v) const { g_variant_unref(v); }
    void operator()(GError* e) const { g_error_free(e); }
    void operator()(GUnixFDList* l) const { g_object_unref(l); }
    void operator()(gchar* t) const { g_free(t); }
};
template <class T> using Owned = std::unique_ptr<T, Unref>;

std::string message_of(GError* error) {
    return error != nullptr ? std::string(error->message) : std::string("no answer");
}

[[nodiscard]] Result<Owned<GDBusConnection>> connect(const InhibitSettings& settings) {
    GError* error = nullptr;
    // The configured address is copied so that either branch yields a string that g_free may
    // release.
    Owned<gchar> address(settings.bus_address
                             ? g_strdup(settings.bus_address->c_str())
                             : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
    // Owns the error only to free it at the end; the plain pointer is still read below.
    const Owned<GError> no_address(error);
    if (!address) {
        return std::unexpected(message_of(error));
    }
    // GLib expects the error pointer to be null when a call begins.
    error = nullptr;
    // As a message bus connection it greets the bus and gets its own name there, which it needs
    // before it can call logind.
    Owned<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    const Owned<GError> failed(error);
    if (!connection) {
        return std::unexpected(message_of(error));
    }
    return connection;
}

// The lock's descriptor, which logind keeps the lock for until it is closed.
[[nodiscard]] Result<int> inhibit_through_logind(const InhibitSettings& settings, std::string_view why) {
    auto connection = connect(settings);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    GError* error = nullptr;
    GUnixFDList* descriptors = nullptr;
    const std::string reason(why);
    // The arguments made by g_variant_new are floating and the call takes them over, so they need
    // no owner here. The `(h)` type makes an answer of any other shape an error.
    const Owned<GVariant> answer(g_dbus_connection_call_with_unix_fd_list_sync(
        connection->get(), "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "Inhibit", g_variant_new("(ssss)", what, who, reason.c_str(), mode),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(settings.time_out.count()), nullptr,
        &descriptors, nullptr, &error));
    const Owned<GError> failed(error);
    const Owned<GUnixFDList> owned_descriptors(descriptors);
    if (!answer) {
        if (error != nullptr) {
            // Drops the D-Bus error name that GLib puts in front, leaving the message itself for
            // the caller.
            g_dbus_error_strip_remote_error(error);
        }
        return std::unexpected(message_of(error));
    }
    // The answer holds a position in the descriptor list, not a descriptor: 0 means the first one
    // in the list.
    gint32 index = -1;
    g_variant_get(answer.get(), "(h)", &index);
    if (descriptors == nullptr) {
        return std::unexpected("logind sent no lock");
    }
    GError* taking = nullptr;
    const int fd = g_unix_fd_list_get(descriptors, index, &taking); // a close-on-exec duplicate of our own
    const Owned<GError> not_taken(taking);
    if (fd < 0) {
        return std::unexpected(message_of(taking));
    }
    // The connection and the list are released on return, yet the lock stays, because the
    // duplicate still keeps it open. The caller must close it.
    return fd;
}

// A tool named in the settings is taken as it is, without a look at PATH.
std::filesystem::path tool_of(const InhibitSettings& settings) {
    if (settings.tool) {
        return *settings.tool;
    }
    const char* search_path = std::getenv("PATH");
    return processes::find_on_path(search_path != nullptr ? search_path : "", "systemd-inhibit")
        .value_or("/usr/bin/systemd-inhibit");
}

} // namespace

// Destroying a Held is what releases the lock, and it happens through a pointer to this type,
// hence the virtual destructor.
struct SleepInhibitor::Held {
    virtual ~Held() = default;
    virtual std::string_view through() const = 0;
};

namespace {

// Owns the descriptor from construction on; a copy would close the same number twice, so copying
// is ruled out.
struct LogindLock final : SleepInhibitor::Held {
    explicit LogindLock(int descriptor) : fd(descriptor) {}
    ~LogindLock() override { ::close(fd); }
    LogindLock(const LogindLock&) = delete;
    LogindLock& operator=(const LogindLock&) = delete;
    std::string_view through() const override { return "logind"; }
    int fd;
};

// The tool holding the lock: closing its input ends the command it runs, and with it the tool and the lock.
struct ToolLock final : SleepInhibitor::Held {
    ToolLock() : input(io), output(io), errors(io), child(io) {}
    ~ToolLock() override {
        boost::system::error_code ignored;
        // This has to come before the wait: `cat` runs until its input ends, so otherwise the tool
        // would still be there at the deadline.
        input.close(ignored);
        // The command ends with its input and the tool after it; one that lingers is killed and reaped by the
        // process object.
        const auto deadline = std::chrono::steady_clock::now() + tool_ends_within;
        // Asks every 5 ms, so about 200 times at most within the 1000 ms, and stops early if the
        // state can't be read.
        while (child.running(ignored) && !ignored && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ToolLock(const ToolLock&) = delete;
    ToolLock& operator=(const ToolLock&) = delete;
    std::string_view through() const override { return "systemd-inhibit"; }

    // Declared first so that it is destroyed last: the pipes and the process below are built on
    // it.
    asio::io_context io;
    asio::writable_pipe input;
    asio::readable_pipe output;
    asio::readable_pipe errors;
    bp::process child;
};

// Waits for the tool to say it holds the lock; when it ends first, its error output says why.
[[nodiscard]] Result<void> wait_until_held(ToolLock& lock, std::chrono::milliseconds time_out,
                                           const std::string& program) {
    std::string said;
    std::string complaint;
    bool held = false;
    bool ended = false;
    // run() returns only when neither a read nor this timer is pending. The handlers therefore
    // cancel it once the outcome is known; otherwise even a quick success would last the whole
    // time-out.
    asio::steady_timer deadline(lock.io, time_out);
    asio::async_read_until(
        lock.output, asio::dynamic_buffer(said), '\n', [&](boost::system::error_code ec, std::size_t) {
            // The first line must begin with the word that holding_command echoes; it is printed
            // only once the tool has started the command, which it does with the lock taken.
            held = !ec && said.starts_with("held");
            if (held) {
                deadline.cancel();
                return;
            }
            ended = true;
            asio::async_read(lock.errors, asio::dynamic_buffer(complaint),
                             [&](boost::system::error_code, std::size_t) { deadline.cancel(); });
        });
    deadline.async_wait([&](boost::system::error_code ec) {
        if (!ec) {
            // Closing the pipes completes a read that is still pending, which lets run() return.
            boost::system::error_code ignored;
            lock.output.close(ignored);
            lock.errors.close(ignored);
        }
    });
    // The handlers refer to the locals above, so they must all have run before this function
    // returns.
    lock.io.run();
    if (held) {
        return {};
    }
    if (!ended) {
        return std::unexpected(fmt::format("{} took longer than {} ms", program, time_out.count()));
    }
    const std::string why(varnel::text::trim(complaint));
    return std::unexpected(why.empty() ? fmt::format("{} ended without taking the lock", program) : why);
}

[[nodiscard]] Result<std::unique_ptr<ToolLock>> inhibit_through_tool(const InhibitSettings& settings,
                                                                     std::string_view why) {
    // Made first so that a later failure cleans up through its destructor, which ends a tool that
    // has already started.
    auto lock = std::make_unique<ToolLock>();
    const std::filesystem::path program = tool_of(settings);
    // The reason is passed as part of a single argument and no shell reads it; the shell gets only
    // the fixed command.
    const std::vector<std::string> args = {std::string("--what=") + what,
                                           std::string("--who=") + who,
                                           "--why=" + std::string(why),
                                           std::string("--mode=") + mode,
                                           "/bin/sh",
                                           "-c",
                                           holding_command};
    asio::readable_pipe child_input(lock->io);
    asio::writable_pipe child_output(lock->io);
    asio::writable_pipe child_errors(lock->io);
    boost::system::error_code ec;
    // connect_pipe takes the reading end first, so we keep the writing end of the tool's input and
    // the reading ends of its outputs. Each further step is skipped after an error, so `ec` keeps
    // the first one.
    asio::connect_pipe(child_input, lock->input, ec);
    if (!ec) {
        asio::connect_pipe(lock->output, child_output, ec);
    }
    if (!ec) {
        asio::connect_pipe(lock->errors, child_errors, ec);
    }
    if (ec) {
        return std::unexpected(ec.message());
    }
    const std::string shown = varnel::text::from_bytes_lossy(program.native());
    lock->child = varnel::process::Launcher()(lock->io.get_executor(), ec, program, args,
                                              bp::process_stdio{child_input, child_output, child_errors},
                                              varnel::process::ChildSetup{});
    if (ec) {
        return std::unexpected(fmt::format("couldn't run {}: {}", shown, ec.message()));
    }
    // Only the tool keeps these ends, so its end is seen as the end of its output.
    child_input.close(ec);
    child_output.close(ec);
    child_errors.close(ec);
    // On failure the lock object goes as well, so the return may take up to about another second
    // while the tool ends.
    if (auto held = wait_until_held(*lock, settings.time_out, shown); !held) {
        return std::unexpected(held.error());
    }
    // The context isn't run again: the destructor only closes the pipe and asks after the process
    // directly.
    return lock;
}

} // namespace

std::expected<SleepInhibitor, std::string> SleepInhibitor::take(const InhibitSettings& settings,
                                                                std::string_view why) {
    const auto through_logind = inhibit_through_logind(settings, why);
    if (through_logind) {
        // Hands over the descriptor; from here on the LogindLock closes it.
        return SleepInhibitor(std::make_unique<LogindLock>(*through_logind));
    }
    auto through_tool = inhibit_through_tool(settings, why);
    if (through_tool) {
        return SleepInhibitor(std::move(*through_tool));
    }
    // Both reasons are given, as in "logind: no answer; systemd-inhibit: couldn't run …".
    return std::unexpected(
        fmt::format("logind: {}; systemd-inhibit: {}", through_logind.error(), through_tool.error()));
}

SleepInhibitor::SleepInhibitor(std::unique_ptr<Held> held) : held_(std::move(held)) {}
// Defaulted here, where Held is a complete type, as unique_ptr needs in order to destroy one.
SleepInhibitor::SleepInhibitor(SleepInhibitor&&) noexcept = default;
// Assigning releases the lock held until then, which may block for a moment if the tool held it.
SleepInhibitor& SleepInhibitor::operator=(SleepInhibitor&&) noexcept = default;
SleepInhibitor::~SleepInhibitor() = default;

std::string_view SleepInhibitor::through() const {
    // A moved-from object holds nothing, so it must not be asked.
    return held_->through();
}

} // namespace varnel_desktop::platform::session
