#pragma once
// A capture pipeline in this process: a fresh store, the runtime its tasks run on, scripted workers, and
// shortcuts to run its operations to the end and to watch what it announces.

#include "server/captures/pipeline.hpp"
#include "server/runtime.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_workers.hpp"
#include "tests/support/server_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>

namespace pipeline_test {

namespace asio = boost::asio;
namespace captures = varnel_server::captures;
namespace recording = varnel_server::captures::recording;
namespace store = varnel_server::store;
namespace traits = varnel_server::traits;
namespace wire = varnel_server::wire;

// The n-th test id, in the form of a capture id; its short form is its first 8 characters.
inline std::string uuid(int n) {
    return fmt::format("{:08}-0000-4000-8000-{:012}", n, n);
}

// Bytes that are loud for the sound detector: a square wave of +-2000.
inline std::string loud(std::size_t bytes) {
    std::string out(bytes, '\0');
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const std::int16_t sample = (i / 2) % 20 < 10 ? 2000 : -2000;
        out[i] = static_cast<char>(sample & 0xff);
        out[i + 1] = static_cast<char>((sample >> 8) & 0xff);
    }
    return out;
}

using varnel_test::eventually;

class PipelineTest : public ::testing::Test {
protected:
    struct Workers {
        std::shared_ptr<traits::Destination> destination;
        std::shared_ptr<traits::TitleMaker> titles;
        std::shared_ptr<traits::Cleaner> cleaner;
    };

    // The pipeline itself, made by the first use unless a test makes it with its own workers first.
    captures::Captures& pipeline() {
        if (!pipeline_) {
            start({});
        }
        return *pipeline_;
    }

    // The pipeline's timers go before the runtime they were made on, and no task of it runs meanwhile.
    ~PipelineTest() override {
        runtime.stop();
        pipeline_.reset();
    }

    void start(Workers workers) {
        auto opened = store::Store::open(dir.path() / "data");
        if (!opened) {
            throw std::runtime_error(opened.error().text());
        }
        if (!durable_commits) {
            (void)opened->database().execute("PRAGMA synchronous = OFF");
        }
        pipeline_ =
            captures::Captures::create(captures::Runner{runtime.io().get_executor(), &runtime.blocking(),
                                                        &runtime.store(), &runtime.syncs()},
                                       std::move(*opened), stt, std::move(workers.destination),
                                       std::move(workers.titles), std::move(workers.cleaner), timings);
        auto state = pipeline_->lock();
        const auto number = state->listeners.add();
        state->listeners.captures.add(number, [this](const wire::Capture& capture) {
            const std::lock_guard lock(mutex_);
            announced_.push_back(capture);
        });
        state->listeners.conversations.add(number, [this](const wire::ConversationChange& change) {
            const std::lock_guard lock(mutex_);
            changes_.push_back(change);
        });
    }

    // Runs a pipeline coroutine on the runtime and waits for its result.
    template <typename T> T run(asio::awaitable<T> work) {
        return asio::co_spawn(runtime.io(), std::move(work), asio::use_future).get();
    }

    wire::Capture create(recording::NewCapture capture) {
        auto created = run(pipeline().intake().create(std::move(capture)));
        if (!created) {
            throw std::runtime_error(created.error().text());
        }
        return *created;
    }

    // A recording streamed from the watch.
    static recording::NewCapture streamed(int n, std::string device = "watch") {
        recording::NewCapture capture;
        capture.id = uuid(n);
        capture.device = std::move(device);
        capture.started_at = "2026-03-01T10:00:00.000Z";
        return capture;
    }

    // An upload from the device's queue, of `bytes` bytes.
    static recording::NewCapture queued(int n, std::optional<std::int64_t> bytes, bool cut_short = false) {
        auto capture = streamed(n);
        capture.queued = recording::Queued{bytes, cut_short};
        return capture;
    }

    std::int64_t ack(int n, std::int64_t seq, const std::string& bytes) {
        auto answer = run(pipeline().intake().chunk(uuid(n), seq, bytes));
        if (!answer) {
            throw std::runtime_error(answer.error().text());
        }
        return answer->ack;
    }

    std::optional<wire::Capture> stored(int n) {
        auto found = pipeline().with_store([&](store::Store& s) { return s.get(uuid(n)); });
        if (!found) {
            throw std::runtime_error(found.error().text());
        }
        return *found;
    }

    std::optional<wire::Capture> stored(const std::string& id) {
        auto found = pipeline().with_store([&](store::Store& s) { return s.get(id); });
        if (!found) {
            throw std::runtime_error(found.error().text());
        }
        return *found;
    }

    // A typed message from the desktop, in the thread (a new thread when none is given); its id.
    std::string type(const std::string& text, const std::optional<std::string>& thread = std::nullopt) {
        auto sent = pipeline().typed().add_text_from(text, "desktop", thread, std::nullopt, std::nullopt);
        if (!sent) {
            throw std::runtime_error(sent.error().text());
        }
        return sent->id;
    }

    // Waits until the capture's reply status is `status`.
    bool reaches(const std::string& id, wire::ReplyStatus status,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return eventually(
            [&] {
                const auto capture = stored(id);
                return capture && capture->reply_status == status;
            },
            limit);
    }

    std::filesystem::path audio(int n, std::string_view suffix = ".pcm") const {
        return dir.path() / "data" / "audio" / (uuid(n) + std::string(suffix));
    }

    std::vector<wire::Capture> announced() const {
        const std::lock_guard lock(mutex_);
        return announced_;
    }
    std::vector<wire::ConversationChange> changes() const {
        const std::lock_guard lock(mutex_);
        return changes_;
    }

    varnel_test::TempDir dir;
    std::shared_ptr<varnel_test::FakeStt> stt = std::make_shared<varnel_test::FakeStt>();
    varnel_server::Timings timings;
    // Sparing the disk a sync at every commit suits the tests that are not about what survives a power loss;
    // those set this before the pipeline starts and keep the store's own syncing.
    bool durable_commits = false;

private:
    std::optional<captures::Captures> pipeline_;
    mutable std::mutex mutex_;
    std::vector<wire::Capture> announced_;
    std::vector<wire::ConversationChange> changes_;

protected:
    // Last, so that its threads have stopped before anything they may touch goes.
    varnel_server::Runtime runtime{2};
};

} // namespace pipeline_test
