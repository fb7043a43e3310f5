/*
 * Each callable from `calls_of` turns a drawer call into a `Sent` record and passes it to
 * `ScriptedServer::serve`, which logs it, waits while its kind is held and returns the answer
 * scripted for that kind. One mutex and one condition variable guard the log, the answers, the
 * held kinds and the waiting counts, because the test and the pool threads use them at once. A
 * test scripts its answers and holds before the drawer calls, and releases afterwards. The free
 * functions build the JSON that goes into those answers.
 */
#pragma once
// The local server's handoff routes as the review drawer's tests answer them: a script of what each kind of
// request answers (bodies as the server writes them), which requests came, and requests held back until the
// test lets them go, so that a drawer can be looked at while one is in flight.
//
//     auto server = std::make_shared<ScriptedServer>();
//     server->answer(Kind::load, ok(draft_body({})));
//     ReviewDrawer drawer("c1", link_of(), palette, calls_of(server));

#include "view/handoff/drawer_calls.hpp"
#include "view/handoff/review_drawer.hpp"
#include "view/link/server_link.hpp"

#include <QFutureWatcherBase>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varnel_desktop::view::handoff::testing {

using nlohmann::json;

// The script is keyed by kind alone: two `change` requests with different methods and paths get
// the same answer until the test sets another.
enum class Kind { load, launch, remember, list, targets, change };

struct Sent {
    Kind kind = Kind::load;
    std::string method;
    std::string path;
    // Empty for the three GET calls; a change keeps what the drawer passed, so no body and an
    // empty body stay distinct.
    std::optional<std::string> body;
};

inline Answer ok(const json& body) {
    return api::Response{.status = 200, .body = body.dump()};
}

// Takes raw text rather than json, so a test can also answer with a body that does not parse.
inline Answer status(int code, std::string body) {
    return api::Response{.status = code, .body = std::move(body)};
}

class ScriptedServer {
public:
    // Load, launch and change get no default, so `serve` answers them with 404 until the test
    // scripts them.
    ScriptedServer() {
        answers_[Kind::list] = ok(json::array());
        answers_[Kind::targets] = ok(json{{"recentTargetId", nullptr}, {"suggestions", json::array()}});
        answers_[Kind::remember] = ok(json{{"ok", true}});
    }

    void answer(Kind kind, Answer answer) {
        const std::scoped_lock lock(mutex_);
        // `serve` looks the answer up after its wait, so a request held back now gets the answer
        // set here, not the one in place when it came.
        answers_[kind] = std::move(answer);
    }
    // Requests of this kind wait until `release`.
    void hold(Kind kind) {
        const std::scoped_lock lock(mutex_);
        // A set, so holding a kind twice still takes one release.
        held_.insert(kind);
    }
    // Returns once every held request of the kind has gone on to its answer.
    void release(Kind kind) {
        std::unique_lock lock(mutex_);
        held_.erase(kind);
        changed_.notify_all();
        // The wait gives up the mutex, which the woken requests need to count themselves out. For
        // a kind that never came, the lookup creates a zero and this returns at once.
        changed_.wait(lock, [&] { return waiting_[kind] == 0; });
    }
    void release_all() {
        std::unique_lock lock(mutex_);
        held_.clear();
        changed_.notify_all();
        // `waiting()` would lock the mutex this thread already holds.
        changed_.wait(lock, [&] { return waiting_locked() == 0; });
    }
    [[nodiscard]] std::vector<Sent> sent() const {
        const std::scoped_lock lock(mutex_);
        return sent_;
    }
    [[nodiscard]] std::vector<Sent> sent(Kind kind) const {
        std::vector<Sent> of_kind;
        // Walks the copy that `sent()` returns, so moving records out leaves the log itself
        // intact.
        for (Sent& one : sent()) {
            if (one.kind == kind) {
                of_kind.push_back(std::move(one));
            }
        }
        return of_kind;
    }

    // Requests that came and are held back now.
    [[nodiscard]] int waiting() const {
        const std::scoped_lock lock(mutex_);
        return waiting_locked();
    }

    // Called on the background pool.
    Answer serve(Sent request) {
        std::unique_lock lock(mutex_);
        // Copied first, since the next line moves the request away.
        const Kind kind = request.kind;
        // Logged before the wait, so a test sees a held request in `sent()`.
        sent_.push_back(std::move(request));
        // A request that is not held counts itself in and out under one lock, so `waiting()` never
        // sees it.
        ++waiting_[kind];
        changed_.wait(lock, [&] { return !held_.contains(kind); });
        --waiting_[kind];
        // Wakes `release` and `release_all`, which wait for this count to fall to zero.
        changed_.notify_all();
        const auto found = answers_.find(kind);
        if (found == answers_.end()) {
            return status(404, R"({"error":"Not scripted."})");
        }
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Kind, Answer> answers_;
    std::set<Kind> held_;
    std::vector<Sent> sent_;
    std::map<Kind, int> waiting_;

    // The caller must hold the mutex.
    [[nodiscard]] int waiting_locked() const {
        int count = 0;
        for (const auto& [kind, held] : waiting_) {
            count += held;
        }
        return count;
    }
};

// Each callable owns a share of the server, so it outlives the test's own pointer while a call can
// still run.
inline DrawerCalls calls_of(const std::shared_ptr<ScriptedServer>& server) {
    return DrawerCalls{
        .load =
            [server](std::string_view, std::string path) {
                return server->serve({Kind::load, "GET", std::move(path), std::nullopt});
            },
        .launch =
            [server](std::string_view, std::string path, std::string body) {
                return server->serve({Kind::launch, "POST", std::move(path), std::move(body)});
            },
        .remember =
            [server](std::string_view, std::string_view target) {
                // The target `home` is sent as {"targetId":"home"}.
                return server->serve(
                    {Kind::remember, "POST", "/handoff/targets/recent", json{{"targetId", target}}.dump()});
            },
        .list_connections =
            [server](std::string_view) {
                return server->serve({Kind::list, "GET", "/handoff/t3/connections", std::nullopt});
            },
        .list_targets =
            [server](std::string_view) {
                return server->serve({Kind::targets, "GET", "/handoff/targets", std::nullopt});
            },
        .change =
            [server](std::string_view, std::string method, std::string path,
                     std::optional<std::string> body) {
                return server->serve({Kind::change, std::move(method), std::move(path), std::move(body)});
            },
    };
}

// The calls of `calls_of` are answered in process, so nothing has to listen at this address.
inline link::ServerLink link_of() {
    return {[] { return std::string("http://127.0.0.1:9"); }};
}

// Every request the drawer started has come back, applied or dropped, but those the server holds back.
inline bool settled(const ReviewDrawer& drawer, const ScriptedServer& server) {
    // With two requests started and one held, this is 2 against 1 until the other's watcher is
    // gone, then 1 against 1. A request not yet in `serve` has a watcher but no count, so it reads
    // as unsettled.
    return drawer.findChildren<QFutureWatcherBase*>().size() == server.waiting();
}

inline json connection(const std::string& id, const std::string& name, bool connected) {
    return {{"id", id},
            {"name", name},
            {"endpoint", "https://" + id + ".example.com/mcp"},
            {"connected", connected},
            {"detail", connected ? "Connected" : "Needs a pairing code"}};
}

inline json targets(std::optional<std::string> recent) {
    // A default json is null, so the key is present even with nothing remembered.
    return {{"recentTargetId", recent ? json(*recent) : json()},
            {"suggestions", json::array()},
            {"targets", json::array()}};
}

inline json project(const std::string& id, const std::string& name, const std::string& connection_id) {
    return {{"id", id},
            {"name", name},
            {"workspaceRoot", "/home/sam/" + id},
            {"connectionId", connection_id},
            {"connectionName", "Studio"}};
}

// What a draft holds, by the server's names; the defaults are a draft ready to launch on `c1`.
struct DraftSpec {
    bool available = true;
    std::string detail = "Project matched from the thread's working folder.";
    std::string title = "Fix the login bug";
    std::string prompt = "The login form drops the session cookie.\nFind out why and fix it.";
    // The project's id has to match `selected_project` below; change them together.
    json projects = json::array({project("p1", "Site", "c1")});
    json selected_project = "p1";
    json mode = "default";
    json attempt = nullptr;
    json receipt = nullptr;
};

inline json draft_body(const DraftSpec& spec) {
    return {{"sourceRevision", "rev-1"}, {"interactionMode", spec.mode},
            {"requestId", "req-1"},      {"available", spec.available},
            {"canEdit", true},           {"selectedProjectId", spec.selected_project},
            {"recentTargetId", nullptr}, {"suggestedProjectIds", json::object()},
            {"detail", spec.detail},     {"title", spec.title},
            {"prompt", spec.prompt},     {"projects", spec.projects},
            {"attempt", spec.attempt},   {"receipt", spec.receipt}};
}

// Title, prompt and revision differ from the default draft's, so a test can tell which of the two
// is on screen.
inline json attempt_body(const std::string& project_id) {
    return {{"projectId", project_id},
            {"title", "Fix the login bug (sent)"},
            {"prompt", "The brief as it was sent."},
            {"interactionMode", "default"},
            {"sourceRevision", "rev-0"}};
}

// Takes json rather than a string, so a test can pass null.
inline json receipt_body(json thread_url) {
    return {{"threadId", "th-42"},
            {"runId", "run-1"},
            {"projectId", "p1"},
            {"projectName", "Site"},
            {"threadUrl", std::move(thread_url)},
            {"createdAt", "2026-03-05T20:30:00Z"},
            {"status", "running"}};
}

// Ends in the thread id that `receipt_body` gives.
inline constexpr char safe_thread_url[] = "https://app.t3.codes/threads/env-1/th-42";

} // namespace varnel_desktop::view::handoff::testing
