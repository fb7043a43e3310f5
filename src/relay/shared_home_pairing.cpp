/*
 * Takes one home pairing from a fresh code to a stored device. home_hello lets a device claim the
 * code and gives it a secret, home_reveal takes that secret and brings up the check code, and
 * home_codes_match either closes the pairing or has pair_home_device save the device and leave a
 * sealed result for the waiting poll. These steps hold home_pairing.pairing_lock until they
 * return, publishing included, so the published states follow the order of the changes.
 * relay_handover stands apart: it works on a stored device under the store lock.
 */
#include "common/crypto.hpp"
#include "common/time.hpp"
#include "relay-proto/pair.hpp"
#include "relay/shared.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varnel_desktop::relay {
namespace {

using home::Refusal;
using home::Stage;
using varnel::crypto::bytes_of;
using varnel_relay_proto::pair::ct_eq;

// Wrong codes one client may try in ten minutes, all clients in one minute, and clients that tried before
// in one minute.
constexpr std::uint32_t guess_client_limit = 5;
constexpr std::uint32_t guess_window_limit = 15;
constexpr std::uint32_t guess_repeat_limit = 5;

constexpr std::string_view commit_broken_text =
    "The device's key didn't match the one it committed to, so pairing was stopped. Something between it and "
    "this computer may be interfering.";
constexpr std::string_view unreadable_text =
    "The device sent something this computer couldn't read, so pairing was stopped. Start again.";
constexpr std::string_view expired_text = "The pairing code expired. Start again.";
constexpr std::string_view differ_text =
    "The codes didn't match, so pairing was stopped and nothing was saved. Start again, and if it happens "
    "twice, something on this network is interfering: don't pair on it.";

// Goes through ct_eq because == may stop at the first differing byte, and its timing would then
// tell how much of a guessed code was right.
bool same_text(std::string_view a, std::string_view b) {
    return ct_eq(bytes_of(a), bytes_of(b));
}

// The Mac's HelloReply with the pairing secret after its own keys; none when it doesn't read back as an
// object.
std::optional<std::string> reply_with_secret(std::string_view reply, const std::string& secret) {
    // With exceptions turned off, text that doesn't parse gives a discarded value, which the
    // object test below turns into none. The ordered type keeps the reply's keys in place: {"a":1}
    // becomes {"a":1,"pairingSecret":"..."}.
    auto object = nlohmann::ordered_json::parse(reply, nullptr, false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    object["pairingSecret"] = secret;
    // With the replace handler, bytes that aren't UTF-8 come out as the replacement character; the
    // default handler would throw out of the route.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

void Shared::open_home_pairing() {
    const std::lock_guard lock(home_pairing.pairing_lock);
    const home::Open& open = home_pairing.current.emplace(home::open_pairing(now_ms()));
    // A withdrawal concerns the code before this one. Left set, it would make home_hello answer
    // "ended" once this pairing is gone, where a plain "no such code" is due.
    home_pairing.withdrawn = false;
    home_pairing.changed.notify_all(); // a poll of the pairing replaced ends
    set_pairing({relay::Pairing::ShowCode{.code = open.session.code(),
                                          .expires_at = open.session.expires_at(),
                                          .home = home_pairing.address()}});
}

home::Answer Shared::home_hello(std::string_view client, std::string_view code,
                                std::span<const std::uint8_t> body) {
    if (!home_pairing.allow("hello", client, home::hello_limit)) {
        return home::rate_limited();
    }
    // Read before a guess is counted, so a malformed body costs the client none of its tries.
    if (!varnel_relay_proto::pair::read_hello(body)) {
        return home::refused(Refusal::bad_request);
    }
    // Asked before the code is compared: a client over its limit is refused even with the right
    // code, and learns nothing from the answer.
    const auto guess =
        home_pairing.guesses.try_guess(client, guess_client_limit, guess_window_limit, guess_repeat_limit);
    if (!guess) {
        around_.log("home pairing: hello refused, too many wrong codes");
        return home::rate_limited();
    }
    const std::lock_guard lock(home_pairing.pairing_lock);
    auto& open = home_pairing.current;
    if (!open) {
        // A code withdrawn after too many wrong ones is not taken even when right: the user starts again.
        return home_pairing.withdrawn ? home::ended() : home::refused(Refusal::no_such_code);
    }
    // An expired code gets the same answer as an unknown one, and tries at it no longer count
    // towards the budget. The pairing itself stays in place until something closes or replaces it.
    if (now_ms() >= open->session.expires_at()) {
        return home::refused(Refusal::no_such_code);
    }
    if (!same_text(open->session.code(), code)) {
        // Once a device has claimed the code, tries at it can no longer win it: they end nothing.
        if (!open->pairing_secret && ++open->wrong_codes >= home::wrong_code_budget) {
            // Empties home_pairing.current, which `open` refers to, so nothing after this may
            // reach through `open`.
            withdraw_home();
        }
        return home::refused(Refusal::no_such_code);
    }
    // Reported as soon as the code proves right, before the claim is looked at, so a device
    // repeating its hello is covered too.
    home_pairing.guesses.hit(*guess);
    if (open->pairing_secret) {
        return home::refused(Refusal::already_claimed);
    }
    const auto reply = open->session.on_hello(body);
    if (!reply) {
        return home::refused(Refusal::bad_request);
    }
    std::string secret = home::new_secret();
    auto answer = reply_with_secret(*reply, secret);
    if (!answer) {
        return home::refused(Refusal::internal);
    }
    // Setting the secret is what claims the code: later hellos with the right code get
    // already_claimed, and wrong ones stop counting towards wrong_code_budget. It waits until the
    // answer exists, so a failure above leaves the code unclaimed.
    open->pairing_secret = std::move(secret);
    open->stage = Stage::waiting_for_reveal;
    set_pairing({relay::Pairing::Exchanging{.code = open->session.code(),
                                            .expires_at = open->session.expires_at(),
                                            .device_name = open->session.device_name().value_or("")}});
    return {200, std::move(*answer)};
}

home::Answer Shared::home_reveal(std::string_view client, std::string_view code,
                                 std::optional<std::string_view> secret, std::span<const std::uint8_t> body) {
    if (!home_pairing.allow("reveal", client, home::reveal_limit)) {
        return home::rate_limited();
    }
    // No try is counted: only the device that sent the right code holds the secret.
    const std::lock_guard lock(home_pairing.pairing_lock);
    home::Open* open = home::claimed(home_pairing.current, code, secret);
    // A wrong secret, a pairing that is gone and an expired one all get the same answer, so the
    // requester can't tell them apart.
    if (open == nullptr || now_ms() >= open->session.expires_at()) {
        return home::ended();
    }
    // A repeated reveal lands here and leaves the pairing as it was; the check code the user is
    // comparing stays valid.
    if (open->stage != Stage::waiting_for_reveal) {
        return home::refused(Refusal::wrong_step);
    }
    const auto revealed = open->session.on_reveal(body);
    if (!revealed) {
        // A device that breaks its commitment gets one chance only.
        const auto error = revealed.error();
        // Destroys the pairing `open` points to, so the error is copied out first and `open` must
        // not be used afterwards.
        close_home(varnel_relay_proto::pair::error_code(error),
                   std::string(error == varnel_relay_proto::pair::PairError::commit_mismatch
                                   ? commit_broken_text
                                   : unreadable_text));
        return home::refused(Refusal::pairing_refused);
    }
    // Opens the way for the user's answer: home_codes_match acts on it in this stage and no
    // earlier.
    open->stage = Stage::waiting_for_user;
    const auto& keys = open->session.keys();
    set_pairing({relay::Pairing::CompareCodes{.device_name = open->session.device_name().value_or(""),
                                              .check_code = keys ? keys->check_code : std::string()}});
    return {200, "{}"};
}

// Callers may hold a pointer or reference into the pairing, and all of those are dead on return.
// The message is taken by value, so it can't be lost with the pairing.
void Shared::close_home(std::string_view reason, std::string message) {
    home_pairing.current.reset(); // its key pair is wiped with it
    home_pairing.changed.notify_all();
    around_.log(fmt::format("home pairing: stopped ({})", reason));
    set_pairing({relay::Pairing::Failed{std::move(message)}});
}

// Differs from close_home in the mark it leaves: with `withdrawn` set and no pairing open,
// home_hello answers "ended" even to the right code, until a new pairing is opened or this one is
// cancelled.
void Shared::withdraw_home() {
    home_pairing.current.reset(); // its key pair is wiped with it
    home_pairing.withdrawn = true;
    home_pairing.changed.notify_all();
    around_.log("home pairing: stopped (too many wrong codes)");
    set_pairing({relay::Pairing::TooManyGuesses{}});
}

// The result says who the answer belonged to, not whether pairing worked: an answer that came too
// early, twice or after expiry still gives true, which keeps it from being taken for a relay
// pairing's answer.
bool Shared::home_codes_match(bool matched, std::string_view server_url) {
    const std::lock_guard lock(home_pairing.pairing_lock);
    auto& open = home_pairing.current;
    if (!open) {
        return false; // the relay session, if any, takes the answer
    }
    switch (open->stage) {
    case Stage::waiting_for_hello:
    case Stage::waiting_for_reveal:
        return true; // the device has not revealed yet
    // This pairing is finished and its record stays just for the result poll, so the answer must
    // belong to another one.
    case Stage::paired:
        return false;
    case Stage::waiting_for_user:
        break;
    }
    // A second press must not store a second device.
    if (open->session.answered()) {
        return true;
    }
    const std::string_view reason = matched ? "expired" : "the codes didn't match";
    // Expiry is tested before the answer, so a "match" given too late saves nothing.
    if (now_ms() >= open->session.expires_at()) {
        close_home(reason, std::string(expired_text));
    } else if (!matched) {
        close_home(reason, std::string(differ_text));
    } else {
        pair_home_device(*open, server_url);
    }
    return true;
}

void Shared::pair_home_device(home::Open& open, std::string_view server_url) {
    if (!open.session.keys()) {
        return;
    }
    // Marked before the store is touched, so that home_codes_match takes a further answer as
    // already given.
    open.session.mark_answered();
    const std::string paired_at = varnel::time::iso(around_.clock->wall());
    varnel_relay_proto::pair::PairResult result{.device_id = home::new_device_id(),
                                                .device_token = std::nullopt,
                                                .relay_url = std::nullopt,
                                                .server_url = around_.lan_server_url(server_url),
                                                .server_token = std::nullopt,
                                                .host_name = around_.host_name()};
    std::optional<std::string> body;
    std::string name;
    // Id, device and sealed result are made under one hold of the store lock, so no other task can
    // take the id between the test and the add. Publishing has to wait until the lock is released,
    // because the state lock comes before it.
    const bool stored = with_store([&](store::Store& devices) {
        // The id must be final before the next two calls: the device record and the sealed result
        // both carry it and have to agree.
        while (!devices.id_is_free(result.device_id)) {
            result.device_id = home::new_device_id();
        }
        auto device = open.session.device(result.device_id, paired_at);
        body = open.session.deliver_payload(result);
        // Both parts are needed before anything is added; otherwise the store would keep a device
        // that can't be told its id.
        if (!device || !body) {
            return false;
        }
        // Makes relay_id() look for an id given by the relay instead of using this device's own id
        // as one.
        device->local = true;
        name = device->name;
        return devices.add(std::move(*device)).has_value(); // the id is free and well formed: it is added
    });
    if (!stored) {
        return;
    }
    // Polls test result_body under the pairing lock, so they see the body, id and stage together
    // once this function's caller lets go.
    open.result_body = std::move(body);
    open.device_id = result.device_id;
    open.stage = Stage::paired;
    home_pairing.changed.notify_all();
    around_.log(fmt::format("home pairing: paired {}", result.device_id));
    set_pairing({relay::Pairing::Paired{.device_name = std::move(name), .home_only = true}});
}

void Shared::cancel_home_pairing() {
    const std::lock_guard lock(home_pairing.pairing_lock);
    home_pairing.current.reset();
    home_pairing.withdrawn = false;
    // Wakes a waiting poll, which finds its pairing gone and answers "ended" at once instead of
    // sitting out its 25 s.
    home_pairing.changed.notify_all();
}

std::optional<std::string> Shared::relay_handover(std::string_view device_id,
                                                  std::optional<std::string_view> mark) {
    const std::lock_guard lock(store_lock_);
    store::Device* device = store_.find(device_id);
    if (device == nullptr || !device->relay || !device->relay->token) {
        return std::nullopt;
    }
    const std::string own = varnel_relay_proto::relay_token_mark(*device->relay->token);
    // The mark is derived from the token, so a matching one shows that the device received it.
    // Until then each call returns the token again, and a lost answer costs nothing: no mark gives
    // the token, the right mark deletes it, and later calls stop at the test above.
    if (mark && same_text(own, *mark)) {
        device->relay->token.reset();
        // Saved at once, or a restart would bring the token back and hand it out again.
        store_.save();
        around_.log(fmt::format("relay: {} has its relay token", device->device_id));
        return std::nullopt;
    }
    return device->relay->token;
}

} // namespace varnel_desktop::relay
