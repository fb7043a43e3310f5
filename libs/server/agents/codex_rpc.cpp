/*
 * Talks to a Codex app server in JSON lines over the pipes of its process. start launches the
 * program and goes through the handshake, so its caller receives a channel that is ready for use;
 * then call sends a request and waits for its response, and read hands out other messages. Both
 * draw on receive, but call bypasses kept_, the queue it fills for read. When a write fails or the
 * output ends, closed_reason looks to the error output and exit status for a better explanation.
 */
#include "server/agents/codex_rpc.hpp"

#include "server/text/cutting.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <variant>

namespace varnel_server::agents {
namespace asio = boost::asio;
namespace json = varnel::json;
using nlohmann::ordered_json;
using traits::Awaitable;
using traits::Outcome;

namespace {

constexpr std::size_t error_message_chars = 500;
constexpr std::chrono::milliseconds exit_poll{20};

bool is_request(const json::Value& message) {
    return message.is(json::Kind::object) && message.find("method") != nullptr &&
           message.find("id") != nullptr;
}

// An id matches only as an unsigned whole number equal to ours: for id 2, the string "2" is no
// answer.
bool answers(const json::Value& message, std::uint64_t id) {
    const json::Value* got = message.is(json::Kind::object) ? message.find("id") : nullptr;
    if (got == nullptr || !got->is(json::Kind::number)) {
        return false;
    }
    const auto* whole = std::get_if<std::uint64_t>(&got->number);
    return whole != nullptr && *whole == id;
}

} // namespace

ordered_json written(const json::Value& value) {
    switch (value.kind) {
    case json::Kind::null:
        return nullptr;
    case json::Kind::boolean:
        return value.boolean;
    case json::Kind::number: {
        // Its text is JSON already; a number beyond what a double holds becomes null.
        ordered_json number = ordered_json::parse(value.text, nullptr, false);
        return number.is_discarded() ? ordered_json() : number;
    }
    case json::Kind::string:
        return value.text;
    case json::Kind::array: {
        ordered_json array = ordered_json::array();
        for (const json::Value& element : value.elements) {
            array.push_back(written(element));
        }
        return array;
    }
    case json::Kind::object: {
        ordered_json object = ordered_json::object();
        for (const json::Member& member : value.members) {
            object[member.key] = written(member.value);
        }
        return object;
    }
    }
    return nullptr;
}

// reader_ is built on child_.output, not on the parameter, which has been moved from by then; this
// relies on child_ being declared before reader_.
Rpc::Rpc(AgentProcess child) : child_(std::move(child)), reader_(child_.output, codex_line_limit) {}

Awaitable<Outcome<std::unique_ptr<Rpc>>> Rpc::start(std::filesystem::path executable,
                                                    std::filesystem::path workspace) {
    const auto executor = co_await asio::this_coro::executor;
    auto child = command(executor, executable, workspace, {"app-server"});
    if (!child) {
        co_return std::unexpected(std::move(child.error()));
    }
    // Plain new because the constructor is private and out of reach for std::make_unique. From
    // here on the unique_ptr owns the process, so a failed handshake below also ends the program.
    std::unique_ptr<Rpc> rpc(new Rpc(std::move(*child)));
    ordered_json client = ordered_json::object();
    client["name"] = "varnel";
    client["version"] = "0.1.0";
    ordered_json params = ordered_json::object();
    params["clientInfo"] = std::move(client);
    if (auto initialized = co_await rpc->call("initialize", std::move(params)); !initialized) {
        co_return std::unexpected(std::move(initialized.error()));
    }
    // A notification has no id and gets no response, so it goes through write; call would wait for
    // an answer that does not come.
    ordered_json notice = ordered_json::object();
    notice["method"] = "initialized";
    notice["params"] = ordered_json::object();
    if (auto sent = co_await rpc->write(notice); !sent) {
        co_return std::unexpected(std::move(sent.error()));
    }
    co_return rpc;
}

Awaitable<Outcome<void>> Rpc::write(const ordered_json& message) {
    // A text that is not UTF-8 (a path, say) goes out with replacement characters rather than failing.
    const std::string line = message.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    boost::system::error_code ec;
    // The text lives in the coroutine's frame until the write is done, as the buffer only points
    // at it. dump has escaped line feeds inside strings, so the one at the end is the only one and
    // marks the end of the message.
    co_await asio::async_write(child_.input, asio::buffer(line),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        // The program stopped reading, as one that could not start does: its own words say more.
        std::string why = co_await closed_reason(ec.message());
        co_return std::unexpected(std::move(why));
    }
    co_return Outcome<void>{};
}

Awaitable<Outcome<json::Value>> Rpc::receive() {
    LineRead read = co_await reader_.next();
    switch (read.kind) {
    case LineRead::Kind::failed:
        co_return std::unexpected(read.error.message());
    case LineRead::Kind::end: {
        std::string why =
            co_await closed_reason("Codex closed its connection. Check codex login on the host.");
        co_return std::unexpected(std::move(why));
    }
    case LineRead::Kind::too_long:
        co_return std::unexpected(std::string("Codex response exceeded the limit"));
    case LineRead::Kind::line:
        break;
    }
    auto message = json::parse(read.text);
    if (!message) {
        co_return std::unexpected(message.error().to_string());
    }
    co_return std::move(*message);
}

Awaitable<std::optional<int>> Rpc::exit_status() {
    // The program closed its output as it ended: it is gone a moment later, if not already.
    asio::steady_timer tick(co_await asio::this_coro::executor);
    // Polls up to 100 times, 2000 ms in steps of 20. An error from running counts like a program
    // that still runs: the loop tries again. The status is returned undecoded, as could_not_run
    // expects it.
    for (auto waited = std::chrono::milliseconds(0); waited < error_output_grace; waited += exit_poll) {
        boost::system::error_code ec;
        if (!child_.process.running(ec) && !ec) {
            co_return child_.process.native_exit_code();
        }
        tick.expires_after(exit_poll);
        co_await tick.async_wait(asio::use_awaitable);
    }
    co_return std::nullopt;
}

// Waits for the error output first, so that last_line is as late a word as can be had, then for
// the exit status; the two waits can add up to about four seconds. A status of 126 or 127 gives
// "Codex could not start: ...", any other ending gives the last error line, and a silent one the
// caller's text.
Awaitable<std::string> Rpc::closed_reason(std::string otherwise) {
    co_await child_.errors->closed(error_output_grace);
    const std::string line = child_.errors->last_line();
    const std::optional<int> status = co_await exit_status();
    if (status && could_not_run(*status)) {
        co_return own_failure("Codex", *status, line);
    }
    if (!line.empty()) {
        co_return fmt::format("Codex closed its connection: {}", text::prefix(line, error_message_chars));
    }
    co_return otherwise;
}

Awaitable<Outcome<json::Value>> Rpc::read() {
    if (!kept_.empty()) {
        json::Value message = std::move(kept_.front());
        kept_.pop_front();
        co_return message;
    }
    co_return co_await receive();
}

Awaitable<Outcome<void>> Rpc::reject_request(const json::Value& message) {
    if (!is_request(message)) {
        co_return Outcome<void>{};
    }
    ordered_json error = ordered_json::object();
    error["code"] = -32601;
    error["message"] = "Varnel chat cannot approve tool requests";
    ordered_json refusal = ordered_json::object();
    // The id goes back in the form it came, number or string, so that the agent can match the
    // refusal to its request. is_request has made sure that the member exists.
    refusal["id"] = written(*message.find("id"));
    refusal["error"] = std::move(error);
    co_return co_await write(refusal);
}

Awaitable<Outcome<json::Value>> Rpc::call(std::string method, ordered_json params, Early early) {
    const std::uint64_t id = ++next_id_;
    ordered_json request = ordered_json::object();
    request["id"] = id;
    request["method"] = std::move(method);
    request["params"] = std::move(params);
    if (auto sent = co_await write(request); !sent) {
        co_return std::unexpected(std::move(sent.error()));
    }
    // Takes messages from receive, not read: with Early::kept, read would hand back a message
    // queued in kept_, which would be queued again, round and round, and the response in the pipe
    // would not be reached.
    for (;;) {
        Outcome<json::Value> message = co_await receive();
        if (!message) {
            co_return std::unexpected(std::move(message.error()));
        }
        if (answers(*message, id)) {
            // An error member decides the call before any result is looked at. Its message is
            // passed on with nothing in front, which codex_thread_lost depends on.
            if (const json::Value* error = message->find("error")) {
                const json::Value* text = error->is(json::Kind::object) ? error->find("message") : nullptr;
                if (text != nullptr && text->is(json::Kind::string)) {
                    co_return std::unexpected(std::string(text::prefix(text->text, error_message_chars)));
                }
                co_return std::unexpected(std::string("Codex request failed"));
            }
            const json::Value* result = message->find("result");
            co_return result != nullptr ? *result : json::Value{};
        }
        if (auto refused = co_await reject_request(*message); !refused) {
            co_return std::unexpected(std::move(refused.error()));
        }
        // Messages of the turn may come before the answer that starts it; losing them would cut the reply.
        if (early == Early::kept && !is_request(*message)) {
            kept_.push_back(std::move(*message));
        }
    }
}

} // namespace varnel_server::agents
