#pragma once
// The capture pipeline's one handle: the store, and everything the server knows of recordings, threads and
// agent turns behind one lock. HTTP handlers, the start-up and the pipeline's tasks reach the store only
// through it, on the store's thread. Copies share the pipeline; a weak handle does not keep it alive.
//
// The work is done by roles, each reached from the handle and each holding the shared core:
//   intake()        creating a capture, resends, audio chunks            (intake/)
//   ending()        what happens when a recording ends                    (ending/)
//   cut_offs()      recordings ended without the device, the idle reaper  (recovery/)
//   speech()        speech sessions and the audio files they are fed from (ending/)
//   typed()         typed messages                                        (intake/)
//   hand_off()      a thread's job queue and the hand-off of each job     (turns/)
//   turns()         agent turns: who takes them, steering, their callbacks (turns/)
//   replies()       the end of a turn: its reply, cancelling               (turns/)
//   approvals()     approvals of running turns                             (turns/)
//   waiting_line()  captures no agent could take yet                       (turns/)
//   agent_picker()  which agent takes a thread, availability checks        (turns/)
//   thread_ops()    the user's operations on threads and captures          (threads/)
//   recovery()      restart recovery, transcribing again, resends          (recovery/)
//   cleanups(), titling()  transcript clean-ups and thread titles          (wording/)
//   launches()      coding handoff launches, each sent exactly once         (handoff/)
// The state behind the lock is in state.hpp, the core that holds it in core.hpp, and the roles, each
// handed the roles it calls, in pipeline.hpp.

#include "server/blocking.hpp"
#include "server/limits.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace boost::asio {
class thread_pool;
}

namespace varnel_server::store {
class Store;
}

namespace varnel_server::traits {
class Stt;
class Destination;
class TitleMaker;
class Cleaner;
} // namespace varnel_server::traits

namespace varnel_server::handoff {
class Transport;
namespace connections {
class Connections;
}
} // namespace varnel_server::handoff

namespace varnel_server::captures {

struct Core;
struct Pipeline;
struct State;
class WeakCaptures;
namespace intake {
class Intake;
class TypedMessages;
} // namespace intake
namespace ending {
class EndOfRecording;
class Speech;
} // namespace ending
namespace turns {
class HandOff;
class Turns;
class Replies;
class Approvals;
class WaitingLine;
class AgentPicker;
} // namespace turns
namespace threads {
class ThreadOps;
}
namespace recovery {
class CutOffs;
class Recovery;
} // namespace recovery
namespace wording {
class Cleanups;
class Titling;
} // namespace wording
namespace handoff {
class Launches;
}

// Where the pipeline runs its tasks, the pool for its blocking file reads, the one thread of the store and
// the pool that waits for audio files to reach the disk.
struct Runner {
    boost::asio::any_io_executor executor;
    boost::asio::thread_pool* blocking = nullptr;
    boost::asio::thread_pool* store = nullptr;
    boost::asio::thread_pool* syncs = nullptr;
};

class Captures {
public:
    // The state behind the lock, for as long as this is held.
    class Locked {
    public:
        State* operator->() const { return state_; }
        State& operator*() const { return *state_; }

    private:
        friend struct Core;
        Locked(std::mutex& mutex, State& state) : lock_(mutex), state_(&state) {}
        std::unique_lock<std::mutex> lock_;
        State* state_;
    };

    // Starts the idle reaper, which cuts off recordings whose audio stopped coming.
    static Captures create(Runner runner, store::Store store, std::shared_ptr<traits::Stt> stt,
                           std::shared_ptr<traits::Destination> destination,
                           std::shared_ptr<traits::TitleMaker> titles,
                           std::shared_ptr<traits::Cleaner> cleaner, Timings timings);

    // Never held across a wait. A holder that threw left the state as it was; the next one takes it so.
    Locked lock() const;
    WeakCaptures downgrade() const;

    // The function's result on the store, computed on the store's thread between two steps: at once there,
    // else while this thread waits for it (so never from a runtime thread, nor with the state lock held).
    template <typename F> auto with_store(F&& f) const {
        using Value = std::invoke_result_t<F&, store::Store&>;
        if constexpr (std::is_void_v<Value>) {
            use_store([&f](store::Store& store) { f(store); });
        } else {
            std::optional<Value> value;
            use_store([&f, &value](store::Store& store) { value.emplace(f(store)); });
            return std::move(*value);
        }
    }
    // The same, computed on the store's executor while the coroutine waits without holding a runtime thread.
    template <typename F>
    boost::asio::awaitable<std::invoke_result_t<F&, store::Store&>> on_store(F f) const {
        auto work = [self = *this, f = std::move(f)]() mutable { return self.with_store(f); };
        co_return co_await step(std::move(work));
    }
    // Runs one step of the pipeline on the store's executor, one at a time and in the order they came, while
    // the coroutine waits without holding a runtime thread; what the step throws is thrown here.
    template <typename Work> boost::asio::awaitable<std::invoke_result_t<Work&>> step(Work work) const {
        co_return co_await blocking::run_on(store_executor(), std::move(work));
    }

    // Installs the named T3 connections, once, as the coding handoff's transport and as the connections
    // registry; a later call changes nothing.
    void
    enable_t3_handoff(std::shared_ptr<varnel_server::handoff::connections::Connections> connections) const;
    // Each empty until then: no T3 handoff is configured on this host.
    std::shared_ptr<varnel_server::handoff::Transport> handoff_transport() const;
    std::shared_ptr<varnel_server::handoff::connections::Connections> t3_connections() const;

    const Timings& timings() const;
    const boost::asio::any_io_executor& executor() const;
    // Runs one store call at a time, off the runtime's threads.
    const boost::asio::any_io_executor& store_executor() const;
    boost::asio::thread_pool& blocking() const;

    intake::Intake& intake() const;
    ending::EndOfRecording& ending() const;
    recovery::CutOffs& cut_offs() const;
    ending::Speech& speech() const;
    intake::TypedMessages& typed() const;
    turns::HandOff& hand_off() const;
    turns::Turns& turns() const;
    turns::Replies& replies() const;
    turns::Approvals& approvals() const;
    turns::WaitingLine& waiting_line() const;
    turns::AgentPicker& agent_picker() const;
    threads::ThreadOps& thread_ops() const;
    recovery::Recovery& recovery() const;
    wording::Cleanups& cleanups() const;
    wording::Titling& titling() const;
    handoff::Launches& launches() const;

private:
    friend struct Core;
    friend class WeakCaptures;
    explicit Captures(std::shared_ptr<Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}
    void use_store(const std::function<void(store::Store&)>& use) const;

    std::shared_ptr<Pipeline> pipeline_;
};

class WeakCaptures {
public:
    WeakCaptures() = default;
    // None once the last handle is gone.
    std::optional<Captures> upgrade() const;

private:
    friend class Captures;
    friend struct Core;
    explicit WeakCaptures(std::weak_ptr<Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}
    std::weak_ptr<Pipeline> pipeline_;
};

} // namespace varnel_server::captures
