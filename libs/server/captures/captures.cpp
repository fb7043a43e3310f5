/*
 * Builds the shared core of a capture pipeline and hands out counted handles to it. Creation
 * installs the job hand-over and then starts the idle reaper. Store work is run on the store's
 * thread while the caller blocks until it has finished. The role accessors return references into
 * the core, so a caller must keep a handle for as long as it uses one.
 */
#include "server/captures/captures.hpp"

#include "server/captures/core.hpp"

#include <boost/asio/post.hpp>
#include <future>

namespace varnel_server::captures {
namespace {

// A thread's jobs go to their agents unless something else was installed.
boost::asio::awaitable<void> dispatch(Captures pipeline, Job job) {
    // The handle is a by-value parameter, so the coroutine frame keeps the core alive while the
    // dispatch is suspended.
    co_await pipeline.turns().dispatch_job(std::move(job));
}

} // namespace

Captures Captures::create(Runner runner, store::Store store, std::shared_ptr<traits::Stt> stt,
                          std::shared_ptr<traits::Destination> destination,
                          std::shared_ptr<traits::TitleMaker> titles,
                          std::shared_ptr<traits::Cleaner> cleaner, Timings timings) {
    Captures pipeline(std::make_shared<Core>(std::move(runner), std::move(store), std::move(stt),
                                             std::move(destination), std::move(titles), std::move(cleaner),
                                             timings));
    pipeline.hand_off().set_hand_over(dispatch);
    recovery::spawn_reaper(pipeline, timings.reaper_tick);
    return pipeline;
}

Captures::Locked Captures::lock() const {
    return core_->lock();
}

void Captures::use_store(const std::function<void(store::Store&)>& use) const {
    auto run = [this, &use] {
        auto state = lock();
        use(*state->store);
    };
    // On the store's thread the work must run at once: posting it and then waiting would leave
    // that one thread waiting for itself. Without a store pool it runs on whichever thread called.
    if (!core_->runner.store || core_->state.store.on_store_thread()) {
        run();
        return;
    }
    std::packaged_task<void()> task(run);
    auto done = task.get_future();
    // The posted lambda refers to the task on this stack, so the wait below must stay: it holds
    // the frame until the result is set. It also rethrows here what the work threw on the store's
    // thread.
    boost::asio::post(core_->store_executor, [&task] { task(); });
    done.get();
}

WeakCaptures Captures::downgrade() const {
    return WeakCaptures(core_);
}

const Timings& Captures::timings() const {
    return core_->timings;
}

const boost::asio::any_io_executor& Captures::executor() const {
    return core_->runner.executor;
}

const boost::asio::any_io_executor& Captures::store_executor() const {
    return core_->store_executor;
}

boost::asio::thread_pool& Captures::blocking() const {
    return *core_->runner.blocking;
}

intake::Intake& Captures::intake() const {
    return core_->intake;
}

ending::EndOfRecording& Captures::ending() const {
    return core_->ending;
}

recovery::CutOffs& Captures::cut_offs() const {
    return core_->cut_offs;
}

ending::Speech& Captures::speech() const {
    return core_->speech;
}

intake::TypedMessages& Captures::typed() const {
    return core_->typed;
}

turns::HandOff& Captures::hand_off() const {
    return core_->hand_off;
}

turns::Turns& Captures::turns() const {
    return core_->turns;
}

turns::Replies& Captures::replies() const {
    return core_->replies;
}

turns::Approvals& Captures::approvals() const {
    return core_->approvals;
}

turns::WaitingLine& Captures::waiting_line() const {
    return core_->waiting_line;
}

turns::AgentPicker& Captures::agent_picker() const {
    return core_->agent_picker;
}

threads::ThreadOps& Captures::thread_ops() const {
    return core_->thread_ops;
}

recovery::Recovery& Captures::recovery() const {
    return core_->recovery;
}

wording::Cleanups& Captures::cleanups() const {
    return core_->cleanups;
}

wording::Titling& Captures::titling() const {
    return core_->titling;
}

// The weak pointer is locked in one step, so the core cannot go away between the check and the
// use; the returned handle then keeps it alive.
std::optional<Captures> WeakCaptures::upgrade() const {
    if (auto core = core_.lock()) {
        return Captures(std::move(core));
    }
    return std::nullopt;
}

} // namespace varnel_server::captures
