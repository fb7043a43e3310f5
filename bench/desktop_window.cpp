// The main window's own work, in one process: how long a change on the server takes to reach the painted
// window, and how the window copes with a week of 1,000 threads and 10,000 captures.
//
// - Feed to paint: a thread renamed on the real server (echo agent, loopback), timed from the request to the
//   first paint of the window's title that shows the new name. Anchor: the same change read by a bare
//   client of the server's feed in the same run.
// - A big week: the window fed one snapshot of 1,000 threads with 10 captures each by a scripted feed,
//   timed from the window's creation to the first paint of its thread list with the rows and to the first
//   paint of the open thread's turns, and per refresh from the redraw asked to the list's next paint.
//   Anchor: the same window fed one thread.
//
//   build/bench/desktop-window     (RUNS=… renames, default 200; needs a display, or
//   QT_QPA_PLATFORM=offscreen)

#include "prefs/global.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/event_stream.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"
#include "view/look/theme_registry.hpp"
#include "view/shell/root_view.hpp"
#include "view/sidebar/thread_list.hpp"
#include "view/thread/turn_list.hpp"
#include "view/thread/turn_view.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

namespace view = varnel_desktop::view;
namespace prefs = varnel_desktop::prefs;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

const std::string token = "9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0";
constexpr int wait_ms = 60000;

int setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::ranges::sort(values);
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

class QuietLook final : public prefs::Look {
public:
    bool holds(std::string_view) const override { return true; }
    void use(const prefs::Variants&) override {}
    prefs::Mode system_mode() const override { return prefs::Mode::light; }
    void set_mode(prefs::Mode, std::optional<prefs::WindowId>) override {}
};

// Notes the moment `widget` is first painted while `ready` holds.
class PaintWatch final : public QObject {
public:
    PaintWatch(QWidget* widget, std::function<bool()> ready) : ready_(std::move(ready)) {
        widget->installEventFilter(this);
    }
    std::optional<Clock::time_point> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted && ready_()) {
            painted = Clock::now();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> ready_;
};

// A window of its own holding one root view.
struct Window {
    QuietLook look;
    prefs::Global global;
    QWidget frame;
    view::shell::RootView* root;

    Window()
        : global(hidden_setup(), std::nullopt, look,
                 [](std::function<void()> work) { QTimer::singleShot(0, work); }),
          root(nullptr) {
        frame.resize(1000, 700);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
        root = new view::shell::RootView(global, {.theme = []() -> const view::look::Theme& {
                                             return view::look::default_theme(prefs::Mode::light);
                                         }},
                                         &frame);
        layout->addWidget(root);
    }
    static prefs::Prefs hidden_setup() {
        prefs::Prefs start;
        start.setup_hidden = true;
        return start;
    }
};

// Runs the event loop as the app's own does, waking at once for every event, until `done` holds. (A test
// wait sleeps 10 ms between its looks, which would count against the window.) A quiet timer wakes it for
// what other threads change without posting anything.
bool wait_for(const std::function<bool()>& done) {
    QTimer wake;
    wake.start(20);
    const auto end = Clock::now() + std::chrono::milliseconds(wait_ms);
    while (!done()) {
        if (Clock::now() >= end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

json request(int port, const std::string& method, const std::string& target, const std::string& body) {
    const auto answer = varnel_test::http_request(
        port, method, target, {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
        body);
    return answer ? json::parse(answer->body, nullptr, false) : json();
}

// Renames one thread RUNS times; prints the window's and the bare feed client's p50/p99.
bool feed_to_paint(int runs) {
    varnel_test::TempDir data;
    varnel_test::ServerProcess server(varnel_test::built::desktop_bin,
                                      varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                                  {"VARNEL_DATA_DIR", data.path().string()},
                                                                  {"VARNEL_TOKEN", token},
                                                                  {"VARNEL_DESTINATION", "echo"}}));
    const auto port = server.wait_for_port();
    if (!port) {
        std::fprintf(stderr, "the server did not start: %s\n", server.err().c_str());
        return false;
    }
    const varnel_test::ScopedEnv url("VARNEL_URL", "http://127.0.0.1:" + std::to_string(*port));
    const varnel_test::ScopedEnv key("VARNEL_TOKEN", token);
    const std::string thread =
        request(*port, "POST", "/messages", json{{"text", "rename me"}}.dump())["conversationId"];

    Window window;
    window.frame.show();
    auto* title = window.root->findChild<QLabel*>("thread-title");
    if (!wait_for([&] { return window.root->state().selected == thread && title->isVisible(); })) {
        std::fprintf(stderr, "the window never opened the thread\n");
        return false;
    }
    // The anchor: a bare client of the same feed, reading on a thread of its own.
    varnel_test::EventStream bare(*port, "/events?hours=168", {{"Authorization", "Bearer " + token}});
    (void)bare.head();
    std::mutex mutex;
    std::map<std::string, Clock::time_point> bare_seen;
    std::atomic<bool> stop = false;
    std::thread reader([&] {
        while (!stop) {
            const auto event = bare.next(std::chrono::milliseconds(200));
            if (event && event->name == "conversation") {
                const json change = json::parse(event->data, nullptr, false);
                const std::lock_guard lock(mutex);
                bare_seen.emplace(change.value("title", std::string()), Clock::now());
            }
        }
    });
    std::vector<double> window_ms;
    std::vector<double> bare_ms;
    for (int i = 0; i < runs; ++i) {
        const std::string name = "Title " + std::to_string(i);
        PaintWatch watch(title, [&] { return title->text().toStdString() == name; });
        const auto sent = Clock::now();
        std::thread([&, name, port = *port] {
            request(port, "PATCH", "/conversations/" + thread, json{{"title", name}}.dump());
        }).detach();
        if (!wait_for([&] {
                const std::lock_guard lock(mutex);
                return watch.painted && bare_seen.contains(name);
            })) {
            std::fprintf(stderr, "rename %d never reached the window\n", i);
            stop = true;
            reader.join();
            return false;
        }
        window_ms.push_back(ms(*watch.painted - sent));
        const std::lock_guard lock(mutex);
        bare_ms.push_back(ms(bare_seen[name] - sent));
    }
    stop = true;
    reader.join();
    std::printf("a rename on the server to the painted window, %d times: p50 %.1f ms, p99 %.1f ms; "
                "to a bare feed client: p50 %.1f ms, p99 %.1f ms (p99 x%.2f)\n",
                runs, percentile(window_ms, 0.5), percentile(window_ms, 0.99), percentile(bare_ms, 0.5),
                percentile(bare_ms, 0.99),
                percentile(window_ms, 0.99) / std::max(percentile(bare_ms, 0.99), 0.001));
    return true;
}

json week(int threads, int captures_each) {
    json list = json::array();
    const auto day = [](int minutes) {
        char text[32];
        std::snprintf(text, sizeof text, "2026-03-%02dT%02d:%02d:00Z", 5 - minutes / 1440,
                      (minutes / 60) % 24, minutes % 60);
        return std::string(text);
    };
    for (int t = 0; t < threads; ++t) {
        json captures = json::array();
        const std::string id = "thread-" + std::to_string(t);
        for (int c = 0; c < captures_each; ++c) {
            const std::string at = day((t * captures_each + c) % (7 * 1440));
            captures.push_back({{"id", id + "-" + std::to_string(c)},
                                {"conversationId", id},
                                {"startedAt", at},
                                {"status", "done"},
                                {"partial", ""},
                                {"transcript", "what's on for today"},
                                {"replyStatus", "done"},
                                {"reply", "Nothing urgent."},
                                {"replyRead", true}});
        }
        list.push_back({{"id", id},
                        {"title", "Thread " + std::to_string(t)},
                        {"updatedAt", day(t * captures_each % (7 * 1440))},
                        {"archived", false},
                        {"captures", captures}});
    }
    return list;
}

struct BigWeek {
    double first_paint_ms = 0;
    double settled_ms = 0;
    double refresh_p50_ms = 0;
    double refresh_p99_ms = 0;
};

std::optional<BigWeek> big_week(int threads, int captures_each, int refreshes) {
    varnel_test::FakeHttp feed;
    feed.route("GET", "/events",
               varnel_test::Reply::event_stream()
                   .then(varnel_test::sse_event("conversations", week(threads, captures_each).dump()))
                   .keep_open());
    const varnel_test::ScopedEnv url("VARNEL_URL", feed.url());
    const varnel_test::ScopedEnv key("VARNEL_TOKEN", std::nullopt);
    varnel_test::TempDir nowhere;
    const varnel_test::ScopedEnv data("VARNEL_DATA_DIR", nowhere.path().string());
    const auto made = Clock::now();
    Window window;
    auto* list = window.root->findChild<view::sidebar::ThreadList*>("conversations");
    PaintWatch watch(list->viewport(),
                     [&] { return list->model_rows().rows().size() == static_cast<std::size_t>(threads); });
    window.frame.show();
    if (!wait_for([&] { return watch.painted.has_value(); })) {
        std::fprintf(stderr, "the window never showed the %d threads\n", threads);
        return std::nullopt;
    }
    BigWeek out;
    out.first_paint_ms = ms(*watch.painted - made);
    // The open thread's turns are placed after the rows are first painted: refreshes are timed from a
    // window at rest, and the opening's tail is given on its own.
    auto* turns = window.root->findChild<view::thread::TurnList*>("turns");
    const auto placed = [&] {
        const auto* open = window.root->state().open_thread();
        return open != nullptr && turns->findChildren<view::thread::TurnView*>().size() ==
                                      static_cast<qsizetype>(open->captures.size());
    };
    PaintWatch opened(turns, placed);
    if (!wait_for([&] { return opened.painted.has_value(); })) {
        std::fprintf(stderr, "the window never showed the open thread's turns\n");
        return std::nullopt;
    }
    out.settled_ms = ms(*opened.painted - made);
    std::vector<double> each;
    for (int i = 0; i < refreshes; ++i) {
        // Until the list has painted what the redraw changed.
        bool drawn = false;
        const auto connection =
            QObject::connect(window.root, &view::shell::RootView::drawn, [&] { drawn = true; });
        PaintWatch shown(list->viewport(), [&] { return drawn; });
        const auto asked = Clock::now();
        window.root->redraw();
        if (!wait_for([&] { return shown.painted.has_value(); })) {
            return std::nullopt;
        }
        QObject::disconnect(connection);
        each.push_back(ms(*shown.painted - asked));
    }
    out.refresh_p50_ms = percentile(each, 0.5);
    out.refresh_p99_ms = percentile(each, 0.99);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!feed_to_paint(setting("RUNS", 200))) {
        return 1;
    }
    const auto anchor = big_week(1, 1, 50);
    const auto big = big_week(1000, 10, 50);
    if (!anchor || !big) {
        return 1;
    }
    std::printf("window with 1,000 threads and 10,000 captures: first paint %.0f ms, open thread painted "
                "%.0f ms, refresh "
                "p50 %.2f ms, p99 %.2f ms; with 1 thread: first paint %.0f ms, open thread painted %.0f ms, "
                "refresh p50 "
                "%.2f ms, p99 %.2f ms (first paint x%.2f, refresh p50 x%.2f)\n",
                big->first_paint_ms, big->settled_ms, big->refresh_p50_ms, big->refresh_p99_ms,
                anchor->first_paint_ms, anchor->settled_ms, anchor->refresh_p50_ms, anchor->refresh_p99_ms,
                big->first_paint_ms / anchor->first_paint_ms,
                big->refresh_p50_ms / std::max(anchor->refresh_p50_ms, 0.001));
    return 0;
}
