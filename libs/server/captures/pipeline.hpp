#pragma once
// The whole pipeline: its core and its roles, each handed the roles it calls. The roles come after the core
// and go before it; among themselves they keep one order, so that they are made and torn down alike every
// time. A role may be handed one declared after it: none calls another while they are being made.

#include "server/captures/core.hpp"
#include "server/captures/ending/end_of_recording.hpp"
#include "server/captures/ending/speech.hpp"
#include "server/captures/handoff/launches.hpp"
#include "server/captures/intake/intake.hpp"
#include "server/captures/intake/typed_messages.hpp"
#include "server/captures/recovery/cut_offs.hpp"
#include "server/captures/recovery/recovery.hpp"
#include "server/captures/threads/thread_ops.hpp"
#include "server/captures/turns/agent_picker.hpp"
#include "server/captures/turns/approvals.hpp"
#include "server/captures/turns/hand_off.hpp"
#include "server/captures/turns/replies.hpp"
#include "server/captures/turns/turns.hpp"
#include "server/captures/turns/waiting_line.hpp"
#include "server/captures/wording/cleanups.hpp"
#include "server/captures/wording/titling.hpp"

namespace varnel_server::captures {

struct Pipeline {
    Pipeline(Runner runner, store::Store store, std::shared_ptr<traits::Stt> stt,
             std::shared_ptr<traits::Destination> destination, std::shared_ptr<traits::TitleMaker> titles,
             std::shared_ptr<traits::Cleaner> cleaner, Timings timings)
        : core(std::move(runner), std::move(store), std::move(stt), std::move(destination), std::move(titles),
               std::move(cleaner), timings) {}
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    Core core;
    ending::Speech speech{core};
    intake::Intake intake{core, agent_picker, cut_offs, recovery, speech};
    ending::EndOfRecording ending{core, cleanups, hand_off, speech, titling};
    recovery::CutOffs cut_offs{core, ending, speech};
    intake::TypedMessages typed{core, hand_off, titling};
    turns::HandOff hand_off{core, agent_picker};
    turns::Turns turns{core, agent_picker, approvals, hand_off, replies, titling, waiting_line};
    turns::Replies replies{core, agent_picker, titling, turns, waiting_line};
    turns::Approvals approvals{core};
    turns::WaitingLine waiting_line{core, agent_picker, hand_off};
    turns::AgentPicker agent_picker{core};
    threads::ThreadOps thread_ops{core, agent_picker, hand_off, speech};
    recovery::Recovery recovery{core, cut_offs, ending, hand_off, replies, speech};
    wording::Cleanups cleanups{core, titling};
    wording::Titling titling{core};
    handoff::Launches launches{core};
};

} // namespace varnel_server::captures
