#pragma once
// The capture pipeline's one handle: the store and everything the server knows of recordings, threads and
// agent turns, behind one lock. HTTP handlers, the start-up and the pipeline's tasks reach the store only
// through it. Copies share the pipeline; a weak handle does not keep it alive.

#include "common/async/async_mutex.hpp"
#include "common/async/notify.hpp"
#include "common/log.hpp"
#include "server/agents/catalog.hpp"
#include "server/captures/approvals.hpp"
#include "server/captures/arrival.hpp"
#include "server/captures/error.hpp"
#include "server/captures/queue.hpp"
#include "server/captures/recording.hpp"
#include "server/captures/waiting.hpp"
#include "server/captures/work.hpp"
#include "server/limits.hpp"
#include "server/store/store.hpp"
#include "server/wire.hpp"
#include "server/worker_interfaces.hpp"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_server::agents {
class Agents;
}

namespace varnel_server::captures {

// One kind of announcement and the callbacks that receive it, in the order they were added. Callbacks run
// under the state lock and must not block.
template <typename Record> class Topic {
public:
    using Callback = std::function<void(const Record&)>;

    void add(std::uint64_t number, Callback callback) { entries_.emplace_back(number, std::move(callback)); }
    void remove(std::uint64_t number) {
        std::erase_if(entries_, [number](const auto& entry) { return entry.first == number; });
    }
    void publish(const Record& record) const {
        for (const auto& [number, callback] : entries_) {
            callback(record);
        }
    }

private:
    std::vector<std::pair<std::uint64_t, Callback>> entries_;
};

struct Listeners {
    Topic<wire::Capture> captures;
    Topic<wire::ConversationChange> conversations;
    Topic<wire::AgentActivity> activity;

    // The number of the next listener.
    std::uint64_t add() { return next_++; }

private:
    std::uint64_t next_ = 0;
};

// Completes when a capture's clean-up has finished; every hand-off of the capture waits for it.
using CleanupDone = varnel::async::SharedResult<bool>;

// A transcript clean-up in flight. A newer clean-up of the same capture replaces the entry, and the older
// one's result no longer counts.
struct Cleaning {
    CleanupDone done;
    std::uint64_t number = 0;
};

// Everything behind the state lock.
struct State {
    explicit State(store::Store store) : store(std::move(store)) {}

    store::Store store;
    Listeners listeners;
    std::map<std::string, recording::Live, std::less<>> live; // recordings open or being finalized
    std::map<std::string, recording::Discarded, std::less<>> discarded;
    std::map<std::string, Cleaning, std::less<>> cleaning;
    JobQueues jobs;
    std::map<std::string, Work, std::less<>> works; // turns in progress, by capture id
    approvals::Decided decided;
    Waiting waiting;
    std::uint64_t cleanups = 0; // numbers the clean-ups

    // Deletes a capture in which nothing was heard, with its audio, and remembers it for a late end.
    [[nodiscard]] Result<void> discard(std::string_view id);
    // Whether the recording is open: receiving audio, not yet being finalized.
    bool is_open(std::string_view id) const;
    // Whether the capture was left recording or finalizing by an earlier run: it is stored so, and nothing
    // here records or finalizes it.
    [[nodiscard]] Result<bool> needs_recovery(std::string_view id);
    // Nothing when the capture may be transcribed again from its audio, else the error saying why not.
    [[nodiscard]] Result<void> can_retranscribe(std::string_view id);

    [[nodiscard]] Result<void> set_arrival(std::string_view id, const Arrival& arrival);
    // Announces the thread's archived mark and title to the thread-change listeners.
    [[nodiscard]] Result<void> notify_conversation(std::string_view thread_id);
    // Announces the stored capture; a capture that is not stored announces nothing.
    [[nodiscard]] Result<void> notify(std::string_view id);
    // "unknown conversation" for a thread without captures.
    [[nodiscard]] Result<void> archive(std::string_view thread_id, bool archived);
    // A capture in which nothing was heard is announced as discarded, with no partial text.
    void announce(const wire::Capture& capture);
    // The thread's turn that is not cancelled and can be steered, the latest started.
    std::optional<RunningTurn> running_turn(std::string_view thread_id) const;
    // Every turn in progress that is not cancelled, as the feed shows it.
    std::vector<wire::AgentActivity> activities() const;
};

class Captures;

// What a thread's hand-off does with a job once the capture's clean-up is over: the agent dispatch, unless
// another was installed in its place.
using HandOver = std::function<boost::asio::awaitable<void>(Captures pipeline, Job job)>;

// What the recovery of one capture came to: nothing to do, failed for its missing audio, or transcribing
// again from its file, with the result of that transcription.
struct Recovery {
    enum class Outcome { nothing, audio_missing, transcribing };
    Outcome outcome = Outcome::nothing;
    std::optional<recording::SharedEnd> end; // while transcribing
};

// Where the pipeline runs its tasks, and the pool for its blocking file reads.
struct Runner {
    boost::asio::any_io_executor executor;
    boost::asio::thread_pool* blocking = nullptr;
};

struct Inner {
    Inner(Runner runner, store::Store store, std::shared_ptr<traits::Stt> stt,
          std::shared_ptr<traits::Destination> destination, std::shared_ptr<traits::TitleMaker> titles,
          std::shared_ptr<traits::Cleaner> cleaner, Timings timings)
        : state(std::move(store)), destination(std::move(destination)), titles(std::move(titles)),
          cleaner(std::move(cleaner)), stt(std::move(stt)), runner(std::move(runner)), timings(timings) {}

    std::mutex state_mutex;
    State state;
    // Serialises the hand-off of a turn, the agent checks and coding hand-off launches.
    varnel::async::AsyncMutex gate;
    // Woken when a reply is stored or a capture is cancelled; waiters re-check what they wait for.
    varnel::async::Notify changed;
    std::shared_ptr<traits::Destination> destination; // the fixed destination, or none
    std::shared_ptr<traits::TitleMaker> titles;
    std::shared_ptr<traits::Cleaner> cleaner;
    std::shared_ptr<traits::Stt> stt;
    std::atomic<std::uint64_t> sessions{1};
    const Runner runner;
    std::atomic<std::shared_ptr<agents::Agents>> agents; // set once, by enable_agents
    const Timings timings;
    HandOver hand_over; // read under the state lock
};

class WeakCaptures;
class FeedSender;
struct Feed;

class Captures {
public:
    // The state behind the lock, for as long as this is held.
    class Locked {
    public:
        State* operator->() const { return state_; }
        State& operator*() const { return *state_; }

    private:
        friend class Captures;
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
    Locked lock() const { return Locked(inner_->state_mutex, inner_->state); }
    WeakCaptures downgrade() const;

    // The function's result on the store, computed under the state lock.
    template <typename F> auto with_store(F&& f) const {
        auto state = lock();
        return std::forward<F>(f)(state->store);
    }

    const Timings& timings() const { return inner_->timings; }
    const boost::asio::any_io_executor& executor() const { return inner_->runner.executor; }
    boost::asio::thread_pool& blocking() const { return *inner_->runner.blocking; }

    // ---- Recordings: creation, resends and audio chunks ----

    // Creates a capture, or settles one the device sends again: waits for an end of it in progress, and reads
    // the audio here when the resend may carry on from it.
    [[nodiscard]] boost::asio::awaitable<Result<wire::Capture>> create(recording::NewCapture capture) const;
    // The creation proper, with the lock held; `held` is the stored audio read beforehand, if it was.
    [[nodiscard]] Result<wire::Capture> create_now(State& state, const recording::NewCapture& capture,
                                                   const std::optional<std::string>& held) const;
    // Stores the chunk numbered `seq` in order; answers the last chunk stored without a gap and the partial
    // transcript.
    [[nodiscard]] Result<wire::ChunkResponse> chunk(std::string_view id, std::int64_t seq,
                                                    std::string_view bytes) const;
    // A speech session for the capture, whose partial texts are stored and announced while it records.
    std::unique_ptr<traits::SttSession> session(std::string_view id) const;
    recording::Live live(std::unique_ptr<traits::SttSession> session) const;
    // Opens the recording again with the audio already here fed to a new session; chunks go on from `next`.
    void reopen(State& state, std::string_view id, std::string_view held, std::int64_t next) const;
    // Deletes a capture and its audio; refused while it is being transcribed.
    [[nodiscard]] Result<void> remove(std::string_view id) const;

    // ---- Ending a recording ----

    // The whole end of a recording: waits for late chunks, then at most the end wait for the transcript.
    [[nodiscard]] boost::asio::awaitable<Result<recording::Ended>> end(std::string id,
                                                                       recording::End end) const;
    // Ends the recording without the device: what arrived is finalized and kept as a draft that expects more;
    // a resend that brought less than the attempt before it is rolled back instead.
    [[nodiscard]] Result<void> cut_off(State& state, std::string_view id) const;
    // Cuts off every recording whose audio stopped coming for longer than its idle limit.
    void reap_idle() const;

    // ---- Restart recovery, retranscription and interrupted replies ----

    // Recovers every capture an earlier run left unfinished, one after the other; how many were recovered.
    [[nodiscard]] boost::asio::awaitable<Result<std::size_t>> recover() const;
    // Transcribes a capture left unfinished again from its audio file, kept as a draft that expects the rest;
    // a capture whose file is gone is failed.
    [[nodiscard]] boost::asio::awaitable<Result<Recovery>> recover_one(std::string id) const;
    // Starts transcribing a failed capture, or one in which nothing was heard, again from its audio; the
    // capture as it then stands.
    [[nodiscard]] boost::asio::awaitable<Result<wire::Capture>> retranscribe(std::string id) const;
    // Queues again for their agents the messages whose reply a restart interrupted (those the store's
    // start-up repair left for one more try); with no agent to send them to they are failed. How many were
    // queued.
    std::size_t resend_interrupted() const;

    // ---- Threads: queues, typed messages, clean-ups and titles ----

    [[nodiscard]] Result<void> enqueue_job(State& state, Job job) const;
    [[nodiscard]] Result<void> enqueue(State& state, std::string_view id, Input input,
                                       Steering steering) const;
    std::optional<Job> next_job(const std::string& thread_id) const;
    // Re-files a job behind the saved jobs of its thread for older captures; none when it did.
    std::optional<Job> behind_saved(State& state, Job job) const;
    [[nodiscard]] Result<void> mark_pending(State& state, std::string_view id) const;
    // Sends a held draft: it leaves the draft state and is queued for its thread.
    [[nodiscard]] Result<wire::Capture> send_draft(State& state, std::string_view id,
                                                   Steering steering) const;
    // A typed message, stored as a finished capture of its thread and queued for it.
    [[nodiscard]] Result<wire::Capture> add_text_from(std::string_view text, std::string_view device,
                                                      const std::optional<std::string>& thread_id,
                                                      const std::optional<Arrival>& arrival,
                                                      const std::optional<traits::Location>& location) const;
    // A clean-up's result; only the newest clean-up of a capture counts.
    void cleaned(std::string_view id, std::uint64_t number, const std::string& uncleaned,
                 const std::optional<std::string>& cleaned_text,
                 std::chrono::steady_clock::time_point started) const;
    // Starts titling the thread when this capture opened it.
    [[nodiscard]] Result<void> summarize(State& state, std::string_view id, const std::string& text,
                                         const std::optional<std::string>& reply) const;
    void titled(std::string_view thread_id, const std::string& title) const;
    // What the hand-off does once a job's clean-up is over, in place of the agent dispatch.
    void set_hand_over(HandOver hand_over) const;

    // ---- The live feed ----

    // Subscribes a new event stream: queues the threads active since the cut-off (when one is given) and the
    // turns in progress, then registers the sender for every announcement. A store failure subscribes
    // nothing.
    [[nodiscard]] Result<Feed> feed(const std::optional<std::string>& cutoff,
                                    std::shared_ptr<FeedSender> sender) const;

    // ---- Thread operations ----

    // Sets or clears the thread's archived mark and announces it; "unknown conversation" without captures.
    [[nodiscard]] Result<void> archive(std::string_view thread_id, bool archived) const;
    // Sets or clears the read mark of the thread's done replies (all of them, or only the listed ones) and
    // announces each capture whose mark changed; gives their ids.
    [[nodiscard]] Result<std::vector<std::string>>
    mark_read(std::string_view thread_id, bool read,
              const std::optional<std::vector<std::string>>& capture_ids) const;
    // Stores the title (none goes back to the automatic one) and announces it; gives the title now shown.
    [[nodiscard]] Result<std::string> rename(std::string_view thread_id,
                                             const std::optional<std::string>& title) const;
    // Deletes the thread with its captures and their audio and announces it; refused while one of its
    // captures is still being recorded.
    [[nodiscard]] Result<void> delete_thread(std::string_view thread_id) const;
    // Sends a held draft to its agent now (refused while part of its audio is still on the device, unless it
    // is a day old and has words), or tries a capture saved for an agent again; any other capture as it is.
    [[nodiscard]] Result<wire::Capture> send(std::string_view id) const;
    // The capture's stored audio; none when the capture, its audio or its file is not there.
    [[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> audio(std::string id) const;

    // ---- Agent turns ----

    // What a job does once its clean-up is over: it is added to its thread's running turn when it asks to be,
    // else it starts a turn of its own. Returns once the agent holds the message or the turn is over.
    boost::asio::awaitable<void> dispatch_job(Job job) const;
    // Decides who takes the capture and stores it as sent; none when there is nothing to run now (gone,
    // recording again, kept local, or saved to wait for an agent).
    std::optional<Dispatch> begin_dispatch(std::string_view id, Queued queued) const;
    // The turn's callbacks, each bound to its capture and holding the pipeline.
    std::function<void(std::shared_ptr<traits::Run>)> started_fn(std::string id) const;
    std::function<void(activity::Progress)> progress_fn(std::string id) const;
    std::function<void(traits::ApprovalAsk, std::shared_ptr<traits::Approver>)>
    approval_fn(std::string id) const;
    // The turn is over: its outcome is stored and announced, and whoever waits for the thread is woken.
    void replied(const Dispatch& dispatch, const traits::Outcome<traits::Dispatched>& result) const;
    void finish_reply(State& state, const Dispatch& dispatch,
                      const traits::Outcome<traits::Dispatched>& result) const;
    // The capture was taken into the running turn of the capture `into`.
    [[nodiscard]] Result<void> record_steered(State& state, std::string_view id, std::string_view into) const;
    // Stops the agent's turn in a task of its own; never waits.
    void stop_run(std::string_view id, std::shared_ptr<traits::Run> run) const;
    // Cancels a reply still to come: the capture as stored afterwards.
    [[nodiscard]] Result<wire::Capture> cancel(std::string_view id) const;
    // Marks the reply of a capture a restart interrupted as failed.
    void fail_interrupted(State& state, std::string_view id) const;

    // ---- Approvals ----

    // The approvals waiting for an answer now.
    std::vector<wire::PendingApproval> approvals() const;
    // Answers the thread's pending approval (the one with that id, when one is given).
    [[nodiscard]] Result<wire::ApprovalDecision>
    answer_approval(std::string_view thread_id, const std::optional<std::string>& approval_id,
                    wire::ApprovalChoice choice, std::string_view device) const;
    // Settles an approval of the capture's turn; no device means nobody answered in time.
    [[nodiscard]] Result<wire::ApprovalDecision> decide(std::string_view id,
                                                        const std::optional<std::string>& approval_id,
                                                        wire::ApprovalChoice choice,
                                                        const std::optional<std::string>& device) const;
    [[nodiscard]] Result<wire::ApprovalDecision> settle(State& state, std::string_view id,
                                                        const std::optional<std::string>& approval_id,
                                                        wire::ApprovalChoice choice,
                                                        const std::optional<std::string>& device) const;

    // ---- The waiting line ----

    // At start: tries the captures waiting for their agent again and sends those saved without one.
    void resume_waiting() const;
    void retry_waiting(State& state) const;
    void schedule_retry(State& state) const;
    // After every attempt to hand a capture to its agent.
    void settle_waiting(State& state, std::string_view id, Attempt outcome) const;
    // A job of the waiting line found nothing to send: the next waiting capture is tried.
    void retry_dropped(std::string_view id) const;
    [[nodiscard]] Result<void> send_waiting(State& state, std::string_view id) const;
    void send_unconnected(State& state) const;
    void schedule_agent_check(State& state) const;

    // ---- Agent choice, with an agent registry (the "hermes" and "no-agent" destinations) ----

    // Installs the registry and checks the agents soon after; the first one installed stays and a later one
    // is dropped unused.
    void enable_agents(std::shared_ptr<agents::Agents> registry) const;
    // The registry; none without one. Read without the state lock.
    std::shared_ptr<agents::Agents> agents() const { return inner_->agents.load(); }
    // The thread's agent: its own choice, else the agent it used last, else the default; for the empty
    // thread id, the default.
    [[nodiscard]] Result<std::optional<agents::Selection>> chosen(State& state,
                                                                  std::string_view thread_id) const;
    // Fixes on a capture not yet frozen the agent its thread has chosen, and keeps it as the thread's own.
    [[nodiscard]] Result<void> freeze_agent(State& state, std::string_view id) const;
    // What runs the capture's turn: its frozen agent, else its thread's; without a registry the fixed
    // destination. None when nothing is chosen.
    [[nodiscard]] Result<std::shared_ptr<traits::Destination>> destination_for(State& state,
                                                                               std::string_view id) const;
    // Whether the capture still needs an agent found for it: a registry is installed, the capture is not
    // frozen and its thread has chosen none. Any failure reads as false.
    bool agent_unpicked(State& state, std::string_view id) const;

    // ---- Agent availability checks ----

    // Asks the registry which agents answer (its list while it is fresh, else every agent again).
    boost::asio::awaitable<agents::Catalog> check_agents(std::shared_ptr<agents::Agents> registry) const;
    // The quicker check for a thread that has no agent: when the list is stale, Hermes alone is asked first,
    // since it comes first in the automatic choice; the other agents only when it does not answer.
    boost::asio::awaitable<void> check_agents_to_pick(std::shared_ptr<agents::Agents> registry) const;
    // Task bodies that keep only a weak handle and end once the pipeline is gone: a check soon after the
    // registry is installed or a capture kept for an agent is sent again; the quicker check when a recording
    // starts in a thread without an agent; and the check `delay` after captures were kept for an agent,
    // which asks every agent again.
    static boost::asio::awaitable<void> check_agents_soon(WeakCaptures pipeline);
    static boost::asio::awaitable<void> check_agents_to_pick_soon(WeakCaptures pipeline);
    static boost::asio::awaitable<void> agent_check(std::chrono::milliseconds delay, WeakCaptures pipeline);

    // ---- Agent settings: the agent picker's reads and changes ----

    // The agents with their availability, and the agent and model of a thread or, for the empty scope, of
    // new threads: the stored choice, else the automatic one.
    [[nodiscard]] boost::asio::awaitable<Result<agents::Settings>> agent_settings(std::string scope) const;
    // Stores a choice of an available agent and one of its models (empty: its default) for the scope.
    [[nodiscard]] boost::asio::awaitable<Result<void>> set_agent_selection(std::string scope,
                                                                           agents::Selection selection) const;

private:
    friend class WeakCaptures;

    // One look at an end: wait for late chunks, read the audio file first, or the ending.
    [[nodiscard]] Result<recording::Ending> end_step(std::string_view id, const recording::End& end,
                                                     recording::LateChunks late,
                                                     std::optional<std::string>& held) const;
    // The pipeline's tasks keep a handle of their own, so they never depend on the one that started them.
    [[nodiscard]] static boost::asio::awaitable<Result<recording::Ending>>
    end_when_complete(Captures self, std::string id, recording::End end);
    // Switches the recording to finalizing and starts ending its speech session; its shared result.
    [[nodiscard]] Result<recording::SharedEnd> finalize(State& state, std::string_view id) const;
    static boost::asio::awaitable<recording::Finalized>
    finalization(Captures self, std::string id, std::unique_ptr<traits::SttSession> session,
                 std::chrono::steady_clock::time_point started);
    // Stores the final transcript and hands it on.
    recording::Finalized transcribed(std::string_view id, const traits::Outcome<std::string>& outcome,
                                     std::chrono::steady_clock::time_point started) const;
    // After a finalization that broke off: the capture is failed and the recording forgotten.
    void abandon(std::string_view id) const;
    // The whole audio file, read on the blocking pool; a missing file is an audio-file error.
    [[nodiscard]] boost::asio::awaitable<Result<std::string>> read_audio(std::filesystem::path path) const;
    // The same; none when the file does not exist.
    [[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>>
    read_audio_if_there(std::filesystem::path path) const;
    // Before a cut-short upload with less than is here is created: transcribes what is here first. True when
    // creation is to look at the capture again.
    boost::asio::awaitable<bool> salvage(const recording::NewCapture& capture) const;
    // After a resend that stopped short was undone and the capture it put back had not finished: recovers it.
    static boost::asio::awaitable<void> put_back(Captures self, std::string id);
    // Ends a session whose result nobody needs, without waiting for it.
    void end_detached(std::unique_ptr<traits::SttSession> session) const;
    void start_cleanup(State& state, std::string_view id, const std::string& text) const;
    static boost::asio::awaitable<void> drain(Captures self, std::string thread_id);
    boost::asio::awaitable<void> hand_off(Job job) const;
    // Offers the capture to its thread's running turn; true when the turn took it.
    boost::asio::awaitable<bool> steer(const Job& job) const;
    // Waits while another turn of the capture's thread is in progress (with an agent registry only).
    boost::asio::awaitable<void> one_turn_per_thread(const std::string& id) const;
    // Runs the turn and reports its end; `over` is set false when the turn ends before the agent said it had
    // the message.
    static boost::asio::awaitable<void> turn(Captures self, Dispatch dispatch, traits::Hooks hooks,
                                             Input input, varnel::async::SharedResult<bool> over);
    // Publishes the turn's progress gathered since the last announcement.
    void announce_progress(std::string_view id) const;
    // The session a new turn continues, or none with `dispatch`'s session and text set for a fresh one.
    [[nodiscard]] Result<std::optional<std::string>>
    choose_session(State& state, Dispatch& dispatch, const std::optional<std::string>& model) const;

    explicit Captures(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

    std::shared_ptr<Inner> inner_;
};

class WeakCaptures {
public:
    WeakCaptures() = default;
    // None once the last handle is gone.
    std::optional<Captures> upgrade() const;

private:
    friend class Captures;
    explicit WeakCaptures(std::weak_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::weak_ptr<Inner> inner_;
};

// The idle reaper: every tick, while the pipeline is there, cuts off recordings whose audio stopped coming.
void spawn_reaper(const Captures& pipeline, std::chrono::milliseconds tick);

// A new random id in the hyphenated lower-case form of a version 4 UUID.
std::string new_uuid();

// The first 8 bytes of an id, when they end on a character boundary; else the whole id.
std::string short_id(std::string_view id);

// The DEBUG span `capture` (target `captures`) under which one capture's work logs.
varnel::log::Span capture_span(std::string_view id);

} // namespace varnel_server::captures
