/*
 * Plays a Hermes agent by registering routes on a FakeHttp server, whose handlers run on
 * connection threads. Tests queue replies or change sessions and runs from their own thread, so
 * both sides take mutex_ around that state. A chat, stream or approval request uses up the oldest
 * queued reply, or gets a default answer when its queue is empty. Sessions and runs are tracked
 * separately: a default stream names "run_1" but does not add it to the known runs.
 */
#include "tests/support/fake_hermes.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace varnel_test {
namespace {

using nlohmann::json;

constexpr std::string_view default_model = "hermes-default";

} // namespace

// The run id is always "run_1", whatever the session. The delta is always "Done" too; only the
// final content carries `reply`, so the two can differ.
Reply completed_stream(std::string_view session, std::string_view reply) {
    const std::string run = "run_1";
    return Reply::event_stream()
        .then(sse_event("run.started", json{{"run_id", run}, {"session_id", session}}.dump()))
        .then(sse_event("assistant.delta", json{{"run_id", run}, {"delta", "Done"}}.dump()))
        .then(sse_event(
            "assistant.completed",
            json{{"run_id", run}, {"session_id", session}, {"model", default_model}, {"content", reply}}
                .dump()))
        .then(sse_event("run.completed", json{{"run_id", run}, {"session_id", session}}.dump()));
}

FakeHermes::FakeHermes() {
    http_.route("GET", "/health", Reply::json(200, R"({"status":"ok"})"));
    http_.route("GET", "/api/model/options", Reply::text(404, "not found"));
    http_.route("GET", "/v1/models", Reply::text(404, "not found"));

    http_.route("POST", "/api/sessions", [this](const RecordedRequest& request) {
        // With exceptions turned off, a malformed body parses to a discarded value, which is not
        // an object, and so gets the 400 below instead of a 500 from the server's catch.
        const auto body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("id") || !body["id"].is_string()) {
            return Reply::json(400, R"({"error":{"code":"bad_request"}})");
        }
        const std::string id = body["id"];
        std::lock_guard lock(mutex_);
        // Lookup and insertion happen under one lock, so of two requests with the same new id
        // exactly one gets 201 and the other 409.
        if (std::find(sessions_.begin(), sessions_.end(), id) != sessions_.end()) {
            return Reply::json(409, json{{"error", {{"code", "session_exists"}}}}.dump());
        }
        sessions_.push_back(id);
        return Reply::json(201, json{{"id", id}}.dump());
    });

    http_.route("POST", "/api/sessions/*/chat/stream", [this](const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        if (auto scripted = next(streams_)) {
            return *scripted;
        }
        // Segments count from 0 without the leading slash: /api/sessions/abc/chat/stream splits
        // into api, sessions, abc, chat, stream, so index 2 is the session id.
        return completed_stream(request.segments()[2], default_reply);
    });

    http_.route("POST", "/api/sessions/*/chat", [this](const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        if (auto scripted = next(chats_)) {
            return *scripted;
        }
        return Reply::json(200, json{{"session_id", request.segments()[2]},
                                     {"message", {{"role", "assistant"}, {"content", default_reply}}},
                                     {"runtime", {{"model", default_model}}}}
                                    .dump());
    });

    http_.route("GET", "/v1/runs/*", [this](const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        const auto found = runs_.find(request.segments()[2]);
        if (found == runs_.end()) {
            return Reply::json(404, R"({"error":{"code":"run_not_found"}})");
        }
        // Stays JSON null when the run has no generation, so the key is present in either case.
        json generation = nullptr;
        if (found->second.generation) {
            generation = *found->second.generation;
        }
        return Reply::json(200, json{{"run_id", found->first}, {"execution_generation", generation}}.dump());
    });

    http_.route("POST", "/v1/runs/*/steer", [this](const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        const auto found = runs_.find(request.segments()[2]);
        if (found == runs_.end() || !found->second.active) {
            return Reply::json(404, R"({"error":{"code":"run_not_active"}})");
        }
        return Reply::json(202, R"({"accepted":true})");
    });

    http_.route("POST", "/v1/runs/*/stop", [this](const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        // An unknown run is not an error here: the answer is 200 too, and no entry is created. A
        // known run stays in the map, so its status can still be read, but steering it now gives
        // 404.
        if (const auto found = runs_.find(request.segments()[2]); found != runs_.end()) {
            found->second.active = false;
        }
        return Reply::json(200, R"({"stopped":true})");
    });

    http_.route("POST", "/v1/runs/*/approval", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        if (auto scripted = next(approvals_)) {
            return *scripted;
        }
        return Reply::json(200, R"({"ok":true})");
    });
}

// Takes the oldest reply out of the queue, or returns nullopt when there is none. It does not
// lock; the caller must already hold mutex_.
std::optional<Reply> FakeHermes::next(std::vector<Reply>& queue) {
    if (queue.empty()) {
        return std::nullopt;
    }
    Reply first = std::move(queue.front());
    queue.erase(queue.begin());
    return first;
}

void FakeHermes::model_options(Reply reply) {
    // Adds a second route for the same path. The server tries the newest route first, so this one
    // hides the 404 set in the constructor.
    http_.route("GET", "/api/model/options", std::move(reply));
}

void FakeHermes::models(Reply reply) {
    http_.route("GET", "/v1/models", std::move(reply));
}

void FakeHermes::add_session(std::string id) {
    std::lock_guard lock(mutex_);
    sessions_.push_back(std::move(id));
}

void FakeHermes::stream(Reply reply) {
    std::lock_guard lock(mutex_);
    streams_.push_back(std::move(reply));
}

void FakeHermes::chat(Reply reply) {
    std::lock_guard lock(mutex_);
    chats_.push_back(std::move(reply));
}

void FakeHermes::approval(Reply reply) {
    std::lock_guard lock(mutex_);
    approvals_.push_back(std::move(reply));
}

void FakeHermes::add_run(std::string id, std::optional<std::uint64_t> generation) {
    std::lock_guard lock(mutex_);
    // Replaces an existing run of the same id, which also makes a stopped run active again.
    runs_[std::move(id)] = Run{generation, true};
}

void FakeHermes::set_generation(const std::string& run, std::optional<std::uint64_t> generation) {
    std::lock_guard lock(mutex_);
    // Leaves the active flag of a known run alone. An unknown id is created here, active by
    // default.
    runs_[run].generation = generation;
}

bool FakeHermes::run_active(const std::string& run) const {
    std::lock_guard lock(mutex_);
    const auto found = runs_.find(run);
    return found != runs_.end() && found->second.active;
}

} // namespace varnel_test
