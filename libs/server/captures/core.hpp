#pragma once
// What the pipeline's roles share: the state behind its lock and the store beside it, what serialises and
// wakes its tasks, its workers and timings. It holds no role: each role is handed the few others it calls
// (pipeline.hpp puts them together). One core per pipeline, owned with its roles by the pipeline's handles.

#include "common/async/notify.hpp"
#include "server/agents/agents.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/handoff_answer.hpp"
#include "server/captures/state.hpp"
#include "server/limits.hpp"
#include "server/worker_interfaces.hpp"

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <memory>
#include <mutex>

namespace varnel_server::captures {

struct Core {
    Core(Runner runner, store::Store store, std::shared_ptr<traits::Stt> stt,
         std::shared_ptr<traits::Destination> destination, std::shared_ptr<traits::TitleMaker> titles,
         std::shared_ptr<traits::Cleaner> cleaner, Timings timings)
        : state(std::move(store), state_mutex, runner.store, runner.executor),
          destination(std::move(destination)), titles(std::move(titles)), cleaner(std::move(cleaner)),
          stt(std::move(stt)), runner(std::move(runner)),
          store_executor(this->runner.store ? boost::asio::any_io_executor(this->runner.store->get_executor())
                                            : this->runner.executor),
          sync_executor(this->runner.syncs ? boost::asio::any_io_executor(this->runner.syncs->get_executor())
                                           : store_executor),
          timings(timings) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Never held across a wait, nor, on the store's thread, across a call of the store.
    Captures::Locked lock() { return Captures::Locked(state_mutex, state); }
    // A handle of its own, for a task that may outlive whoever started it.
    Captures handle() const { return Captures(std::shared_ptr<Pipeline>(pipeline)); }
    WeakCaptures weak() const { return WeakCaptures(pipeline); }
    const boost::asio::any_io_executor& executor() const { return runner.executor; }
    // Runs one step of the pipeline on the store's executor and resumes the coroutine on its own: the step's
    // store calls and their waits for the disk hold no thread of the runtime, and steps run one at a time in
    // the order they came, so two steps of one capture never pass each other. What the step throws is thrown
    // here. Pass the step as a named value (see blocking.hpp).
    template <typename Work> boost::asio::awaitable<std::invoke_result_t<Work&>> step(Work work) const {
        co_return co_await blocking::run_on(store_executor, std::move(work));
    }
    // With neither a fixed destination nor an agent registry, captures stay local.
    bool has_agent() const { return destination != nullptr || agents.load() != nullptr; }

    std::mutex state_mutex;
    State state;
    // Woken when a reply is stored or a capture is cancelled; waiters re-check what they wait for.
    varnel::async::Notify changed;
    const std::shared_ptr<traits::Destination> destination; // the fixed destination, or none
    const std::shared_ptr<traits::TitleMaker> titles;
    const std::shared_ptr<traits::Cleaner> cleaner;
    const std::shared_ptr<traits::Stt> stt;
    std::atomic<std::uint64_t> sessions{1};
    const Runner runner;
    // Where every call of the store runs, the pipeline's steps and the routes' reads: one at a time, off the
    // runtime's threads. A pipeline made without a store thread uses its own executor.
    const boost::asio::any_io_executor store_executor;
    // Where chunks' audio is written and synced, several recordings at once; each recording's chunks one
    // write at a time. A pipeline made without that pool uses the store's executor.
    const boost::asio::any_io_executor sync_executor;
    std::atomic<std::shared_ptr<agents::Agents>> agents; // set once, by enable_agents
    // Both set once, by enable_t3_handoff, to the same registry; read without the state lock.
    std::atomic<std::shared_ptr<varnel_server::handoff::Transport>> transport;
    std::atomic<std::shared_ptr<varnel_server::handoff::connections::Connections>> connections;
    // Set once, when the coding handoff is enabled; until then no capture is read as a handoff command.
    std::atomic<std::shared_ptr<const HandoffAnswer>> handoff_answer;
    const Timings timings;
    // The pipeline that owns this core, for the handles its tasks hold; set once, as it is made.
    std::weak_ptr<Pipeline> pipeline;
};

} // namespace varnel_server::captures
