#include "server/hermes/stream.hpp"

#include "common/log.hpp"
#include "server/hermes/approval_handle.hpp"
#include "server/hermes/hermes_run.hpp"
#include "server/hermes/reply.hpp"
#include "server/hermes/runs.hpp"
#include "server/hermes/sse_events.hpp"
#include "server/hermes/turn.hpp"

#include <atomic>

namespace varnel_server::hermes {
namespace http = varnel::http_client;

namespace {

constexpr std::string_view log_target = "varnel_server::hermes";
// An error answer is read whole for its excerpt; one far larger than any error text counts as unreadable.
constexpr std::size_t error_body_bytes = 1 << 20;

std::string action_text(const traits::ApprovalAsk& ask) {
    if (ask.command) {
        return *ask.command;
    }
    if (ask.description) {
        return *ask.description;
    }
    return "an action";
}

// Reads the events of one stream into the turn's state, piece by piece as the body arrives.
class TurnReader {
public:
    TurnReader(std::shared_ptr<const Client> client, boost::asio::thread_pool& pool, std::string session,
               const traits::Hooks& hooks)
        : client_(std::move(client)), pool_(pool), hooks_(hooks), turn_(std::move(session)) {
        if (hooks_.progress) {
            progress_ = hooks_.progress;
        } else {
            progress_ = [](turn_progress::Progress) {};
        }
    }

    // Takes the next bytes of the body; false when the turn has failed and the stream is not read further.
    bool take(std::string_view bytes) {
        if (approval_failed()) {
            return false;
        }
        events_.feed(bytes);
        while (auto event = events_.next()) {
            if (approval_failed() || !handle(*event)) {
                return false;
            }
        }
        return true;
    }

    // Why the turn failed while its stream was read, if it did.
    [[nodiscard]] std::optional<HermesError> failure() {
        if (!failure_) {
            approval_failed();
        }
        return failure_;
    }

    // The stream ended: the turn's state decides.
    [[nodiscard]] std::expected<traits::Dispatched, HermesError> ended(const ChatBody& body) {
        if (auto failed = failure()) {
            return std::unexpected(std::move(*failed));
        }
        auto model = turn_.model;
        auto finished = std::move(turn_).finish();
        using Outcome = turn::Finished::Outcome;
        switch (finished.outcome) {
        case Outcome::reply: {
            auto forms = split_reply(finished.text);
            return traits::Dispatched{
                .destination_ref = std::move(finished.session),
                .reply = std::move(forms.full),
                .compact_reply = std::move(forms.compact),
                .resolved_model = std::move(model),
            };
        }
        case Outcome::failure:
        case Outcome::out_of_credit:
            return std::unexpected(HermesError::chat(std::move(finished.text)));
        case Outcome::retry:
            break;
        }
        // A stopped run is not asked again: the user wanted it over.
        if (stopped_->load(std::memory_order_acquire)) {
            return std::unexpected(HermesError::chat(std::move(finished.text)));
        }
        varnel::log::info(log_target, "{}; retrying through /chat", finished.text);
        return chat_once(*client_, finished.session, body);
    }

private:
    // Takes an error an approval answer left for the turn; true when there was one, which ends the turn.
    bool approval_failed() {
        auto left = slot_->take();
        if (!left) {
            return false;
        }
        failure_ = HermesError::approval_failed(std::move(*left));
        return true;
    }

    bool handle(const sse::SseEvent& event) {
        auto read = turn::parse_event(event.data);
        if (!read) {
            return true; // not an event this connector knows: nothing to do
        }
        auto applied = turn_.apply(event.name, std::move(*read), progress_);
        if (auto* failed = std::get_if<turn::Failed>(&applied)) {
            failure_ = HermesError::chat(std::move(failed->text));
            return false;
        }
        if (!started_ && turn_.run_id) {
            started_ = true;
            if (hooks_.started) {
                hooks_.started(std::make_shared<HermesRun>(*turn_.run_id, client_, pool_, stopped_));
            }
            // Hermes holds the message and its run can be steered: the thread's next capture may go, or it
            // would wait for the end of the very run it is meant to steer.
            if (hooks_.handed_off) {
                hooks_.handed_off();
            }
        }
        if (auto* asked = std::get_if<turn::Approval>(&applied)) {
            return hand_over(std::move(*asked));
        }
        return true;
    }

    // The pipeline gets the request with a handle to answer it through; a request it did not keep is refused
    // here and now, so that the run does not wait on an answer nobody will give.
    bool hand_over(turn::Approval record) {
        traits::ApprovalAsk ask = record.ask;
        auto approval = std::make_shared<HermesApproval>(std::move(record), client_, pool_, slot_);
        if (hooks_.approval) {
            hooks_.approval(std::move(ask), approval);
        }
        if (approval.use_count() > 1 || !approval->claim()) {
            return true;
        }
        progress_(turn_progress::Denied{action_text(approval->record().ask)});
        auto refused = answer(*client_, approval->record(), wire::ApprovalChoice::deny);
        if (!refused) {
            stop_after_refusal(*client_, approval->record(), refused.error().text());
            failure_ = HermesError::approval_failed(std::move(refused.error()));
            return false;
        }
        return true;
    }

    std::shared_ptr<const Client> client_;
    boost::asio::thread_pool& pool_;
    const traits::Hooks& hooks_;
    turn::ProgressCallback progress_;
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ApprovalErrorSlot> slot_ = std::make_shared<ApprovalErrorSlot>();
    turn::Turn turn_;
    sse::SseEvents events_;
    bool started_ = false;
    std::optional<HermesError> failure_;
};

} // namespace

std::expected<traits::Dispatched, HermesError> streamed_turn(const std::shared_ptr<const Client>& client,
                                                             boost::asio::thread_pool& pool,
                                                             std::string_view session, const ChatBody& body,
                                                             const traits::Hooks& hooks) {
    auto request =
        chat_request(*client, {"api", "sessions", session, "chat", "stream"}, body, stream_limits(*client));
    if (!request) {
        return std::unexpected(request.error());
    }
    TurnReader reader(client, pool, std::string(session), hooks);
    int status = 0;
    std::string error_body;
    bool error_body_whole = true;
    const auto is_success = [&] { return status >= 200 && status <= 299; };
    const http::BodyReader sink{
        .head =
            [&](int answered) {
                status = answered;
                return true;
            },
        .body =
            [&](std::string_view bytes) {
                if (is_success()) {
                    return reader.take(bytes);
                }
                if (bytes.size() > error_body_bytes - error_body.size()) {
                    error_body_whole = false;
                    return false;
                }
                error_body.append(bytes);
                return true;
            },
    };
    const auto streamed = client->agent().stream(*request, sink);
    if (status != 0 && !is_success()) {
        // The stream endpoint refused the turn; the plain one is not tried.
        const bool readable = streamed && error_body_whole;
        return std::unexpected(HermesError::http_status("chat", static_cast<std::uint16_t>(status),
                                                        readable ? excerpt(error_body) : std::string()));
    }
    if (!streamed) {
        if (auto failed = reader.failure()) {
            return std::unexpected(std::move(*failed));
        }
        return std::unexpected(from_http("chat", streamed.error(), request->limits));
    }
    return reader.ended(body);
}

} // namespace varnel_server::hermes
