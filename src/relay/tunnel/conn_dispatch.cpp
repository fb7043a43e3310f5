// What each frame of the relay and each command of the agent does on a live connection: device requests
// and streams admitted and handed to their workers, the relay pairing moved on, the Mac's requests matched
// with their answers.

#include "api/token.hpp"
#include "common/overloaded.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "relay-proto/exchange.hpp"
#include "relay/forward/forward.hpp"
#include "relay/shown_text.hpp"
#include "relay/tunnel/conn.hpp"

#include <fmt/format.h>

namespace varnel_desktop::relay::tunnel {
namespace {

namespace proto = varnel_relay_proto;
using P = relay::Pairing;

constexpr std::string_view update_text = "Varnel is restarting to update itself. Try again in a moment.";
constexpr std::string_view expired_text = "The pairing code expired. Start again.";
constexpr std::string_view differ_text =
    "The codes didn't match, so pairing was stopped and nothing was saved. Start again, and if it happens "
    "twice, don't pair over this relay.";
constexpr std::string_view second_watch_text =
    "A second watch tried to join this pairing, so it was stopped. Start again with a new code.";
constexpr std::string_view key_mismatch_text =
    "The watch's key didn't match the one it committed to, so pairing was stopped. Something between the "
    "watch and this computer may be interfering.";
constexpr std::string_view relay_said = "The relay said: ";

// A pairing code's expiry lies at most this far ahead.
constexpr std::uint64_t pairing_lifetime_ms = 300'000;
// How much of an error text from the relay goes into the log.
constexpr std::size_t shown_error_limit = 200;
// `expiresAt` values below this are seconds.
constexpr std::uint64_t seconds_below = 100'000'000'000;

// Gives "Some(7)" for rid 7 and "None" for an error that names no request.
std::string rid_text(const std::optional<std::uint64_t>& rid) {
    return rid ? fmt::format("Some({})", *rid) : std::string("None");
}

} // namespace

// Picks the handler by the header's kind. The generic last lambda takes whatever has no handler of
// its own, so a kind added to the protocol is silently ignored here until it gets one.
void Conn::on_frame(const proto::Frame& frame) {
    std::visit(varnel::Overloaded{
                   [this](const Header::Hello& hello) {
                       // Set before registering, because devices are registered under this
                       // account.
                       account_ = hello.account_id;
                       register_home_devices();
                   },
                   [&](const Header::Req& req) { on_req(req, frame.body); },
                   [&](const Header::Stream& stream) { on_stream(stream, frame.body); },
                   [this](const Header::Cancel& cancel) { on_cancel(cancel); },
                   [this](const Header::PairOpened& opened) { on_pair_opened(opened); },
                   [&](const Header::PairStep& step) { on_pair_step(step, frame.body); },
                   [this](const Header::PairCompleted& completed) { on_pair_completed(completed); },
                   [this](const Header::DeviceAdded& added) { on_device_added(added, take(added.rid)); },
                   [this](const Header::Ok& ok) { on_ok(ok); },
                   [this](const Header::Error& error) { on_error(error); },
                   [](const auto&) {}, // kinds the Mac sends, not receives
               },
               frame.header.kind);
}

// Admits a device's request or answers it with an error on that device's own lane. The checks run
// in order: backlog, known device, size, free place. Only a backed-up device gets no answer at
// all, since an answer would add to the very backlog that is full.
void Conn::on_req(const Header::Req& req, const proto::Bytes& body) {
    if (backed_up(req.device_id)) {
        return;
    }
    FrameSender answers = out_.lane(req.device_id);
    const auto answer = [&](std::string error) {
        static_cast<void>(
            answers({.header = {Header::Err{.rid = req.rid, .error = std::move(error)}}, .body = {}}));
    };
    auto device = shared_->device_for_relay(req.device_id);
    if (!device) {
        answer("unknown_device");
        return;
    }
    // A body of exactly 1,048,576 bytes still passes; one byte more is refused.
    if (body.size() > request_body_limit) {
        answer("too_large");
        return;
    }
    // The permit is taken before the flag is read, so a request that finds no update under way
    // already holds its place among the running ones.
    auto permit = shared_->forward_permits.hold_below(forward_limit);
    if (!permit || shared_->updating.load(std::memory_order_acquire)) {
        answer("busy");
        return;
    }
    // `answers` is moved into the job, and the lambda `answer` refers to it, so `answer` must not
    // be called from here on. The worker now owns the permit and the lane.
    workers_.forward(ForwardJob{.permit = std::move(*permit),
                                .shared = shared_,
                                .frames = std::move(answers),
                                .server_url = config_.server_url,
                                .relay_url = config_.relay_url,
                                .device_id = std::move(device->first),
                                .keys = device->second,
                                .envelope = body,
                                .rid = req.rid});
}

// Admits a stream much as on_req() admits a request, but a refusal goes out as an End frame, which
// closes the stream. The envelope is opened here, not in the worker, so a bad one is refused with
// its own code before it takes a waiting place.
void Conn::on_stream(const Header::Stream& stream, const proto::Bytes& body) {
    if (backed_up(stream.device_id)) {
        return;
    }
    FrameSender records = out_.lane(stream.device_id);
    const auto end = [&](std::string error) {
        static_cast<void>(
            records({.header = {Header::End{.rid = stream.rid, .error = std::move(error)}}, .body = {}}));
    };
    auto device = shared_->device_for_relay(stream.device_id);
    if (!device) {
        end("unknown_device");
        return;
    }
    auto request = forward::open_stream(*shared_, device->first, device->second, body);
    if (!request) {
        end(std::string(forward::code(request.error().kind)));
        return;
    }
    auto waiting = shared_->streams_waiting.hold_below(streams_waiting_limit);
    if (!waiting) {
        end("busy");
        return;
    }
    auto record = std::make_shared<TunneledStream>();
    // Entered in the table before the worker starts, so that a cancel, or the end of the
    // connection, finds the stream however early it comes.
    streams_->add(stream.rid, record);
    workers_.stream(StreamJob{.shared = shared_,
                              .frames = std::move(records),
                              .server_url = config_.server_url,
                              .relay_url = config_.relay_url,
                              .streams = streams_,
                              .stream = std::move(record),
                              .request = std::move(*request),
                              .device_id = std::move(device->first),
                              .keys = device->second,
                              .rid = stream.rid,
                              .waiting = std::move(*waiting)});
}

// A rid that isn't in the table is ignored, as when the stream has already left it. Requests
// admitted by on_req() are never entered there, so a cancel doesn't reach them.
void Conn::on_cancel(const Header::Cancel& cancel) {
    if (const auto stream = streams_->find(cancel.rid)) {
        stream->cancel();
    }
}

// Accepts the code only if this connection asked for one and the pairing state is still Opening;
// otherwise the relay is told to drop it. If pairing is started twice before any answer, the first
// answer is shown and the second, finding ShowCode, has its code cancelled.
void Conn::on_pair_opened(const Header::PairOpened& opened) {
    const auto entry = take(opened.rid);
    const bool asked = entry && std::holds_alternative<Pending::PairOpen>(entry->value);
    const bool waiting = std::holds_alternative<P::Opening>(shared_->pairing().value);
    if (!asked || !waiting) {
        send({Header::PairCancel{.code = opened.code}});
        return;
    }
    // 1,700,000,000 is below the limit and becomes 1,700,000,000,000 ms; a value already in
    // milliseconds is kept. The cap below then holds the expiry to at most five minutes from now
    // by this computer's clock.
    std::uint64_t expiry = opened.expires_at < seconds_below ? opened.expires_at * 1000 : opened.expires_at;
    expiry = std::min(expiry, now_ms() + pairing_lifetime_ms);
    pairing_.emplace(opened.code, expiry);
    shared_->set_pairing({P::ShowCode{.code = opened.code, .expires_at = expiry, .home = std::nullopt}});
}

// Checks that the step belongs to the live pairing and is in time before either handler runs, so
// both may use `pairing_` without testing it. A step with a foreign code is refused and leaves the
// current pairing alone.
void Conn::on_pair_step(const Header::PairStep& step, const proto::Bytes& body) {
    if (!pairing_ || pairing_->code() != step.code) {
        send({Header::Err{.rid = step.rid, .error = "no_such_pairing"}});
        return;
    }
    // The moment of expiry itself counts as expired. The error is queued first, then
    // fail_pairing() sends the cancel and drops the session.
    if (now_ms() >= pairing_->expires_at()) {
        send({Header::Err{.rid = step.rid, .error = "expired"}});
        fail_pairing(expired_text);
        return;
    }
    if (step.step == proto::PairStepKind::hello) {
        on_pair_hello(step, body);
    } else {
        on_pair_reveal(step, body);
    }
}

// Answers the watch's first step with the session's reply and moves the state to Exchanging. Of
// the errors, only a second hello ends the pairing; after the others the session stays and the
// state is unchanged.
void Conn::on_pair_hello(const Header::PairStep& step, const proto::Bytes& body) {
    auto reply = pairing_->on_hello(body);
    if (reply) {
        send({Header::Res{.rid = step.rid}}, proto::Bytes(reply->begin(), reply->end()));
        shared_->set_pairing({P::Exchanging{.code = pairing_->code(),
                                            .expires_at = pairing_->expires_at(),
                                            .device_name = pairing_->device_name().value_or("")}});
        return;
    }
    send({Header::Err{.rid = step.rid, .error = std::string(proto::pair::error_code(reply.error()))}});
    if (reply.error() == proto::pair::PairError::second_hello) {
        fail_pairing(second_watch_text);
    }
}

// Checks the revealed key against the earlier commitment. Success yields the keys, and the check
// code derived with them is published for the user to compare. Only a commitment mismatch ends the
// pairing; other errors are just reported to the watch.
void Conn::on_pair_reveal(const Header::PairStep& step, const proto::Bytes& body) {
    const auto revealed = pairing_->on_reveal(body);
    if (revealed) {
        send({Header::Res{.rid = step.rid}}, proto::Bytes{'{', '}'});
        const auto& keys = pairing_->keys();
        shared_->set_pairing({P::CompareCodes{.device_name = pairing_->device_name().value_or(""),
                                              .check_code = keys ? keys->check_code : std::string()}});
        return;
    }
    send({Header::Err{.rid = step.rid, .error = std::string(proto::pair::error_code(revealed.error()))}});
    if (revealed.error() == proto::pair::PairError::commit_mismatch) {
        fail_pairing(key_mismatch_text);
    }
}

void Conn::on_pair_completed(const Header::PairCompleted& completed) {
    const auto entry = take(completed.rid);
    const auto* asked = entry ? std::get_if<Pending::PairComplete>(&entry->value) : nullptr;
    // The serial ties this answer to the session that asked. If that pairing was cancelled and
    // another begun meanwhile, the late answer must not complete the new one.
    if (asked != nullptr && pairing_ && pairing_->serial() == asked->serial && pairing_->answered()) {
        // Moved out and cleared first, so the connection has no live pairing while the result is
        // delivered.
        pairing::Session session = std::move(*pairing_);
        pairing_.reset();
        deliver(std::move(session), completed);
    }
    // Runs even when the answer matched no session: registrations refused as "pairing_busy" may
    // get through now.
    retry_busy_registrations();
}

// Turns the finished session into a stored device and sends the watch its sealed result. The order
// matters: the device is built first, so a failure there forgets nothing, then earlier holders of
// the id are removed, the device is stored, and only then does the result go out.
void Conn::deliver(pairing::Session session, const Header::PairCompleted& completed) {
    const std::string paired_at = varnel::time::iso(shared_->clock()->wall());
    auto device = session.device(completed.device_id, paired_at);
    if (!device) {
        return;
    }
    // Copied because the device is moved into the store before the name is shown.
    const std::string name = device->name;
    // The relay gives a re-paired watch its old id: the old pairing goes, with its streams and any result
    // still held for it, but the id is not revoked, since the new pairing now holds it.
    for (;;) {
        // Each pass finds one holder, by relay id or by its own device id, and forgets it once
        // with_store() has returned. If one device has relay id "r1" and another is itself called
        // "r1", two passes remove them and the third ends the loop.
        const auto holder = shared_->with_store([&](store::Store& devices) -> std::optional<std::string> {
            if (const store::Device* known = devices.by_relay_id(completed.device_id)) {
                return known->device_id;
            }
            if (devices.find(completed.device_id) != nullptr) {
                return completed.device_id;
            }
            return std::nullopt;
        });
        if (!holder) {
            break;
        }
        static_cast<void>(shared_->forget_device(*holder));
        log(fmt::format("relay: {} was paired again; its earlier pairing is gone", *holder));
    }
    const bool stored = shared_->with_store([&](store::Store& devices) {
        // Takes the id off the revocations still to be confirmed. Left there, it would be sent on
        // the next connection and revoke the pairing just made.
        devices.revoked(completed.device_id);
        return devices.add(std::move(*device)).has_value();
    });
    if (!stored) {
        log(fmt::format("relay: couldn't keep the watch paired as {}", completed.device_id));
        return;
    }
    const proto::pair::PairResult result{
        .device_id = completed.device_id,
        .device_token = completed.device_token,
        .relay_url = config_.relay_url,
        .server_url = shared_->surroundings().lan_server_url(config_.server_url),
        .server_token = api::token().value_or(""),
        .host_name = shared_->surroundings().host_name(),
    };
    // The result carries the server's token: it goes out sealed and nowhere else, not into any log.
    if (auto body = session.deliver_payload(result)) {
        send({Header::PairDeliver{.code = session.code()}}, proto::Bytes(body->begin(), body->end()));
    }
    shared_->set_pairing({P::Paired{.device_name = name, .home_only = false}});
}

// Only a confirmed revocation needs work: it leaves the pending list, so it isn't sent again. For
// other requests, taking the entry is enough.
void Conn::on_ok(const Header::Ok& ok) {
    const auto entry = take(ok.rid);
    if (const auto* revoke = entry ? std::get_if<Pending::Revoke>(&entry->value) : nullptr) {
        shared_->with_store([&](store::Store& devices) { devices.revoked(revoke->relay_id); });
    }
}

// The entry recorded with the rid decides what the failure means: a pairing request fails the
// pairing with the relay's text, while a failed revocation or registration is only logged and
// followed up. An error without a known rid changes no state.
void Conn::on_error(const Header::Error& error) {
    auto entry = error.rid ? take(*error.rid) : std::nullopt;
    const std::string said = shown(error.error);
    if (!entry) {
        // Any number of these can come: they are folded, and the relay's text is cut short.
        log_folded("error",
                   fmt::format("relay: error {} (rid {})", shown(error.error.substr(0, shown_error_limit)),
                               rid_text(error.rid)));
        return;
    }
    std::visit(varnel::Overloaded{
                   [&](const Pending::PairOpen&) {
                       pairing_.reset();
                       shared_->set_pairing({P::Failed{.message = std::string(relay_said) + said}});
                   },
                   [&](const Pending::PairComplete&) {
                       pairing_.reset();
                       shared_->set_pairing({P::Failed{.message = std::string(relay_said) + said}});
                   },
                   [&](const Pending::Revoke& revoke) {
                       // Kept in the pending revocations: sent again on the next connection.
                       log(fmt::format("relay: couldn't revoke {} on the relay: {}", revoke.relay_id,
                                       varnel::text::quoted(error.error)));
                   },
                   [&](const Pending::Register& registration) {
                       log(fmt::format("relay: couldn't register {} on the relay: {}", registration.device_id,
                                       varnel::text::quoted(error.error)));
                       if (error.error == "pairing_busy") {
                           registration_busy(registration.device_id);
                       }
                       // Registrations go one at a time, so a failed one must start the next or
                       // the remaining devices would wait.
                       register_home_devices();
                   },
               },
               entry->value);
}

void Conn::on_command(const relay::Command& command) {
    std::visit(varnel::Overloaded{
                   [this](const relay::Command::StartPairing&) { start_pairing(); },
                   [this](const relay::Command::CodesMatch& answer) { codes_match(answer.matches); },
                   [this](const relay::Command::CancelPairing&) {
                       // Both kinds of pairing are ended before Idle is published, since
                       // cancel_pairing() itself leaves the published state alone.
                       shared_->cancel_home_pairing();
                       cancel_pairing();
                       shared_->set_pairing({P::Idle{}});
                   },
                   [this](const relay::Command::DismissPairing&) { dismiss_pairing(); },
                   [this](const relay::Command::Remove& remove_it) { remove(remove_it.device_id); },
                   [this](const relay::Command::NotifyReply& reply) { notify(reply.note); },
                   [](const auto&) {}, // the agent's own
               },
               command.value);
}

// Ends whatever pairing is under way, at home or over the relay, and asks the relay for a new
// code. Opening is published before the request goes out because on_pair_opened() accepts a code
// in that state only.
void Conn::start_pairing() {
    shared_->cancel_home_pairing();
    cancel_pairing();
    shared_->set_pairing({P::Opening{}});
    if (shared_->updating.load(std::memory_order_acquire)) {
        shared_->set_pairing({P::Failed{.message = std::string(update_text)}});
        return;
    }
    const std::uint64_t rid = request({Pending::PairOpen{}});
    send({Header::PairOpen{.rid = rid}});
}

// Offers the answer to the home pairing first; if that takes it, the newly paired device may need
// registering with the relay. Otherwise it counts for the relay pairing, but only once the keys
// exist and only once: a repeated answer is dropped by answered().
void Conn::codes_match(bool matches) {
    if (shared_->home_codes_match(matches, config_.server_url)) {
        register_home_devices();
        return;
    }
    if (!pairing_ || !pairing_->keys() || pairing_->answered()) {
        return;
    }
    const std::string name = pairing_->device_name().value_or("");
    // Checked before the answer itself, so a late "no" is reported as an expired code too.
    if (now_ms() >= pairing_->expires_at()) {
        fail_pairing(expired_text);
    } else if (!matches) {
        fail_pairing(differ_text);
    } else {
        // on_pair_completed() requires this mark and the serial recorded below before it hands out
        // a result.
        pairing_->mark_answered();
        const std::uint64_t rid = request({Pending::PairComplete{.serial = pairing_->serial()}});
        send({Header::PairComplete{.rid = rid, .code = pairing_->code(), .device_name = name}});
        shared_->set_pairing({P::Completing{.device_name = name}});
    }
}

// Clears only a settled outcome. The test sits inside the update, so it judges the same state it
// replaces, and a pairing still under way is kept.
void Conn::dismiss_pairing() {
    shared_->update([](relay::RelayState& state) {
        if (state.pairing.settled()) {
            state.pairing = {P::Idle{}};
        }
    });
}

// Does nothing without a session, so callers needn't check. The code is copied first because the
// cancel frame needs it after the session is gone.
void Conn::cancel_pairing() {
    if (!pairing_) {
        return;
    }
    const std::string code = pairing_->code();
    pairing_.reset();
    send({Header::PairCancel{.code = code}});
}

// Failed is set last, so the text is what remains published after the session has ended.
void Conn::fail_pairing(std::string_view message) {
    cancel_pairing();
    shared_->set_pairing({P::Failed{.message = std::string(message)}});
}

} // namespace varnel_desktop::relay::tunnel
