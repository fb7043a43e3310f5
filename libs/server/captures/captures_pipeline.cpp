/*
 * Creates a pipeline, its core and roles together, and gives callers shared handles to it. The
 * core gets a weak link back to its owner before tasks start, because it makes their handles from
 * that link. Synchronous store calls pass through one function that picks between running in place
 * and posting to the store's thread. Copies of a handle reach the same roles, state and timings.
 */
#include "server/captures/captures.hpp"
#include "server/captures/pipeline.hpp"

#include <boost/asio/post.hpp>
#include <future>

namespace varnel_server::captures {
namespace {

// A thread's jobs go to their agents unless something else was installed.
boost::asio::awaitable<void> dispatch(Captures pipeline, Job job) {
    co_await pipeline.turns().dispatch_job(std::move(job));
}

} // namespace

Captures Captures::create(Runner runner, store::Store store, std::shared_ptr<traits::Stt> stt,
                          std::shared_ptr<traits::Destination> destination,
                          std::shared_ptr<traits::TitleMaker> titles,
                          std::shared_ptr<traits::Cleaner> cleaner, Timings timings) {
    auto whole =
        std::make_shared<Pipeline>(std::move(runner), std::move(store), std::move(stt),
                                   std::move(destination), std::move(titles), std::move(cleaner), timings);
    // Must come before the pointer is moved away and before the reaper starts: the core's handle()
    // builds a shared pointer from this link, which throws while the link is empty. Being weak,
    // the link does not make the pipeline own itself.
    whole->core.pipeline = whole;
    Captures pipeline(std::move(whole));
    pipeline.hand_off().set_hand_over(dispatch);
    recovery::spawn_reaper(pipeline, timings.reaper_tick);
    return pipeline;
}

Captures::Locked Captures::lock() const {
    return pipeline_->core.lock();
}

// The work takes the state lock itself, so the caller must not hold it: the store's thread would
// block on the mutex while the caller waits for that thread.
void Captures::use_store(const std::function<void(store::Store&)>& use) const {
    auto run = [this, &use] {
        auto state = lock();
        use(*state->store);
    };
    if (!pipeline_->core.runner.store || pipeline_->core.state.store.on_store_thread()) {
        run();
        return;
    }
    // The packaged task carries an exception from the work over to the waiting thread, where get()
    // throws it.
    std::packaged_task<void()> task(run);
    auto done = task.get_future();
    boost::asio::post(pipeline_->core.store_executor, [&task] { task(); });
    done.get();
}

WeakCaptures Captures::downgrade() const {
    return WeakCaptures(pipeline_);
}

const Timings& Captures::timings() const {
    return pipeline_->core.timings;
}

const boost::asio::any_io_executor& Captures::executor() const {
    return pipeline_->core.runner.executor;
}

const boost::asio::any_io_executor& Captures::store_executor() const {
    return pipeline_->core.store_executor;
}

// Dereferenced unchecked, and the field defaults to null: a runner must come with a blocking pool
// before this is called.
boost::asio::thread_pool& Captures::blocking() const {
    return *pipeline_->core.runner.blocking;
}

// A const handle still gives a mutable role, since the shared pointer does not pass its constness
// on to the pipeline.
intake::Intake& Captures::intake() const {
    return pipeline_->intake;
}

ending::EndOfRecording& Captures::ending() const {
    return pipeline_->ending;
}

recovery::CutOffs& Captures::cut_offs() const {
    return pipeline_->cut_offs;
}

ending::Speech& Captures::speech() const {
    return pipeline_->speech;
}

intake::TypedMessages& Captures::typed() const {
    return pipeline_->typed;
}

turns::HandOff& Captures::hand_off() const {
    return pipeline_->hand_off;
}

turns::Turns& Captures::turns() const {
    return pipeline_->turns;
}

turns::Replies& Captures::replies() const {
    return pipeline_->replies;
}

turns::Approvals& Captures::approvals() const {
    return pipeline_->approvals;
}

turns::WaitingLine& Captures::waiting_line() const {
    return pipeline_->waiting_line;
}

turns::AgentPicker& Captures::agent_picker() const {
    return pipeline_->agent_picker;
}

threads::ThreadOps& Captures::thread_ops() const {
    return pipeline_->thread_ops;
}

recovery::Recovery& Captures::recovery() const {
    return pipeline_->recovery;
}

wording::Cleanups& Captures::cleanups() const {
    return pipeline_->cleanups;
}

wording::Titling& Captures::titling() const {
    return pipeline_->titling;
}

handoff::Launches& Captures::launches() const {
    return pipeline_->launches;
}

} // namespace varnel_server::captures
