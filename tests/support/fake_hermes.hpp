#pragma once
// A fake Hermes agent on a free loopback port. Out of the box it answers the way a healthy Hermes does:
//   GET  /health                          200
//   POST /api/sessions                    201, or 409 for an id it has seen before
//   POST /api/sessions/{id}/chat/stream   one scripted stream each, in order; without one, a short turn of
//   run
//                                         "run_1" that completes with `default_reply`
//   POST /api/sessions/{id}/chat          one scripted answer each, in order; without one, `default_reply`
//   GET  /v1/runs/{run}                   {"execution_generation": the run's generation}, or 404 for a run it
//                                         does not know
//   POST /v1/runs/{run}/steer             202 while the run is active, else 404
//   POST /v1/runs/{run}/stop              200; the run is no longer active
//   POST /v1/runs/{run}/approval          one scripted answer each, in order; without one, 200
// The model lists (GET /api/model/options, GET /v1/models) answer 404 until a test sets them. Any route can
// be replaced with `http().route(...)`, and every request is recorded.

#include "tests/support/fake_http.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varnel_test {

class FakeHermes {
public:
    static constexpr std::string_view default_reply = "Watch: Done\n\nDone.";

    FakeHermes();

    std::string url() const { return http_.url(); }
    FakeHttp& http() { return http_; }

    // The answers of the two model-list sources.
    void model_options(Reply reply);
    void models(Reply reply);

    // A session that exists already, so that creating it answers 409.
    void add_session(std::string id);
    // The next streamed chat answers with this (one each, in the order given).
    void stream(Reply reply);
    // The next plain chat answers with this.
    void chat(Reply reply);
    // The next approval answer gets this.
    void approval(Reply reply);
    // A run that is going on, with its execution generation (none: null).
    void add_run(std::string id, std::optional<std::uint64_t> generation);
    void set_generation(const std::string& run, std::optional<std::uint64_t> generation);
    bool run_active(const std::string& run) const;

    std::vector<RecordedRequest> requests() const { return http_.requests(); }
    std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const {
        return http_.requests_to(method, path);
    }

private:
    struct Run {
        std::optional<std::uint64_t> generation;
        bool active = true;
    };

    std::optional<Reply> next(std::vector<Reply>& queue);

    mutable std::mutex mutex_;
    std::vector<std::string> sessions_;
    std::vector<Reply> streams_;
    std::vector<Reply> chats_;
    std::vector<Reply> approvals_;
    std::map<std::string, Run> runs_;
    FakeHttp http_; // last: its threads stop before the state above goes
};

// The default turn's stream: run "run_1" starts, says "Done" and completes with `reply` in `session`.
Reply completed_stream(std::string_view session, std::string_view reply);

} // namespace varnel_test
