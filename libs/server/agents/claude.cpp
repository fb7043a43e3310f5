/*
 * Runs the claude program as a child process and turns what it prints into a turn's answer or a
 * list of models. A turn writes the prompt, closes the input, reads the output to its end, waits
 * for the exit and then judges the two together. Discovery runs the program once to check the
 * sign-in and, if that succeeds, again to ask for the catalog over an input that stays open. Each
 * run has its own AgentProcess and no state is kept between calls; a conversation continues
 * through the session id that the caller passes back. Failures travel as sentences, preferably the
 * program's own.
 */
#include "server/agents/claude.hpp"

#include "common/json_reader.hpp"
#include "server/agents/command.hpp"
#include "server/agents/json_path.hpp"
#include "server/agents/line_reader.hpp"
#include "server/agents/local.hpp"
#include "server/text/cutting.hpp"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <sys/wait.h>

namespace varnel_server::agents {
namespace asio = boost::asio;
namespace json = varnel::json;
using traits::Awaitable;
using traits::Dispatched;
using traits::Outcome;

namespace {

constexpr std::size_t error_message_chars = 500;
// Goes with --strict-mcp-config, which makes Claude Code use just the servers given on the command
// line: here, none.
constexpr std::string_view no_mcp_servers = R"({"mcpServers":{}})";
constexpr std::string_view no_hooks = R"({"disableAllHooks":true})";
// The closing newline is part of the message: stream-json input is read line by line.
constexpr std::string_view discovery_request = "{\"type\":\"control_request\",\"request_id\":\"varnel-"
                                               "discovery\",\"request\":{\"subtype\":\"initialize\"}}\n";
// Ties the literals to their exact lengths, so an accidental edit fails to compile. The 94
// includes the newline.
static_assert(no_mcp_servers.size() == 17 && no_hooks.size() == 24 && discovery_request.size() == 94);

std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

// The prompt is not among the arguments, as it goes through standard input. The empty string after
// --tools is that option's value and leaves the agent without tools; it must stay a separate
// argument.
std::vector<std::string> turn_arguments(const std::string& model, const std::optional<std::string>& resume) {
    std::vector<std::string> args{"-p",
                                  "--output-format",
                                  "json",
                                  "--tools",
                                  "",
                                  "--strict-mcp-config",
                                  "--mcp-config",
                                  std::string(no_mcp_servers),
                                  "--disable-slash-commands",
                                  "--setting-sources",
                                  "user",
                                  "--settings",
                                  std::string(no_hooks)};
    // With model "m" and session "s" the list ends in --model m --resume s. With neither, it ends
    // in the hook settings.
    if (!model.empty()) {
        args.insert(args.end(), {"--model", model});
    }
    if (resume) {
        args.insert(args.end(), {"--resume", *resume});
    }
    return args;
}

// Both directions use stream-json because the request goes in and the catalog comes out as lines
// of JSON. Claude Code demands --verbose for that output format together with -p.
std::vector<std::string> discovery_arguments() {
    return {"-p",
            "--input-format",
            "stream-json",
            "--output-format",
            "stream-json",
            "--verbose",
            "--tools",
            "",
            "--strict-mcp-config",
            "--mcp-config",
            std::string(no_mcp_servers),
            "--setting-sources",
            "user",
            "--settings",
            std::string(no_hooks)};
}

// The output up to its end, or its first `max` bytes when it is longer.
[[nodiscard]] Awaitable<Outcome<std::string>> read_up_to(asio::readable_pipe& pipe, std::size_t max) {
    std::string bytes;
    char chunk[16384];
    // Reaching max ends the loop without an error, so the result alone does not tell a full read
    // from a cut one. A caller that must know asks for one byte more than it accepts.
    while (bytes.size() < max) {
        boost::system::error_code ec;
        const std::size_t n =
            co_await pipe.async_read_some(asio::buffer(chunk, std::min(sizeof chunk, max - bytes.size())),
                                          asio::redirect_error(asio::use_awaitable, ec));
        // Appended before the error is examined, so bytes delivered together with an error code
        // are kept when that code is the end of the output.
        bytes.append(chunk, n);
        if (ec == asio::error::eof) {
            break;
        }
        if (ec) {
            co_return std::unexpected(ec.message());
        }
    }
    co_return bytes;
}

// Waits for the program's exit: its status as the system gives it, or why the wait failed.
[[nodiscard]] Awaitable<Outcome<int>> exit_status(AgentProcess& child) {
    boost::system::error_code ec;
    co_await child.process.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return std::unexpected(ec.message());
    }
    // This is the raw wait status, not the exit code. On Linux an exit with code 1 reads 256 here,
    // so it has to go through succeeded().
    co_return child.process.native_exit_code();
}

bool succeeded(int native_status) {
    // A program killed by a signal has no exit code, so WIFEXITED is tested first and such an end
    // counts as a failure.
    return WIFEXITED(native_status) && WEXITSTATUS(native_status) == 0;
}

// What the program said about a failure without a usable answer, once its error output is complete; empty
// when it said nothing.
Awaitable<std::string> own_words(AgentProcess& child, int native_status) {
    co_await child.errors->closed(error_output_grace);
    co_return own_failure("Claude Code", native_status, child.errors->last_line());
}

// The keys of "modelUsage" joined with " + ", or nothing when it names no model.
std::optional<std::string> models_used(const json::Value& output) {
    const json::Value* usage = value_at(output, {"modelUsage"});
    if (usage == nullptr || !usage->is(json::Kind::object) || usage->members.empty()) {
        return std::nullopt;
    }
    std::string joined;
    for (const json::Member& member : usage->members) {
        joined += joined.empty() ? member.key : " + " + member.key;
    }
    return joined;
}

// The turn's answer, or its failure: the agent's own message, else what it wrote on its error output
// (`own`), else a sentence that sends the user to its login.
[[nodiscard]] Outcome<Dispatched> turn_result(const json::Value& output, bool exited_ok,
                                              const std::string& own) {
    const json::Value* is_error = value_at(output, {"is_error"});
    // Anything but a JSON true leaves the turn unflagged, including a missing field or the text
    // "true".
    const bool flagged = is_error != nullptr && is_error->is(json::Kind::boolean) && is_error->boolean;
    const std::string* result = text_at(output, {"result"});
    // Either sign is enough: a flagged answer fails even with exit code 0, and a non-zero exit
    // fails even with a result. In both cases the result text is taken as the error message.
    if (!exited_ok || flagged) {
        if (result != nullptr) {
            return failure(text::prefix(*result, error_message_chars));
        }
        return failure(own.empty() ? "Claude could not answer; check its login and account on the host"
                                   : own);
    }
    // Checked before the reply, so an answer that lacks both is reported as having no session.
    // Without the id the conversation could not be resumed.
    const std::string* session = text_at(output, {"session_id"});
    if (session == nullptr) {
        return failure("Claude returned no session");
    }
    if (result == nullptr) {
        return failure("Claude returned no reply");
    }
    Outcome<Dispatched> done = answer(*session, *result);
    // answer() can itself fail, and then there is no value to attach the models to.
    if (done) {
        done->resolved_model = models_used(output);
    }
    return done;
}

// A model entry of the catalog, or nothing for an entry without a text "value".
std::optional<Model> catalog_model(const json::Value& entry) {
    const std::string* value = text_at(entry, {"value"});
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string* resolved = text_at(entry, {"resolvedModel"});
    // The default gets the empty id, for which turn_arguments() leaves out --model. With
    // resolvedModel "m-1" its label is "Agent default (m-1)".
    if (*value == "default") {
        return Model{"", resolved != nullptr ? "Agent default (" + *resolved + ")" : "Agent default"};
    }
    const std::string* display = text_at(entry, {"displayName"});
    // The resolved model is preferred as the id. Value "a" with resolvedModel "m-1" and
    // displayName "A" gives id "m-1" and name "A"; value "a" alone gives "a" for both.
    return Model{resolved != nullptr ? *resolved : *value, display != nullptr ? *display : *value};
}

// Succeeds when the status command exits with 0 and prints loggedIn as true. Each other outcome is
// a failure with its own text, which the agent's catalog row then shows.
[[nodiscard]] Awaitable<Outcome<void>> check_signed_in(const asio::any_io_executor& executor,
                                                       const std::filesystem::path& executable,
                                                       const std::filesystem::path& workspace) {
    auto child = command(executor, executable, workspace, {"auth", "status", "--json"});
    if (!child) {
        co_return std::unexpected(std::move(child.error()));
    }
    boost::system::error_code ignored;
    // Nothing is sent to this command; closing its input gives it end of file at once, should it
    // try to read.
    child->input.close(ignored);
    Outcome<std::string> output = co_await read_up_to(child->output, sign_in_output_limit);
    if (!output) {
        co_return std::unexpected(std::move(output.error()));
    }
    // What is not read is not wanted: closing our end keeps a longer answer from blocking the program.
    child->output.close(ignored);
    const Outcome<int> exited = co_await exit_status(*child);
    if (!exited) {
        co_return std::unexpected(exited.error());
    }
    // Tested before parsing: a program that could not run printed no status, and the advice to
    // update Claude Code would hide the real cause.
    if (could_not_run(*exited)) {
        std::string own = co_await own_words(*child, *exited);
        co_return std::unexpected(std::move(own));
    }
    const bool exited_ok = succeeded(*exited);
    const auto status = json::parse(*output);
    // Empty output ends here, and so does a JSON object cut off by the read limit.
    if (!status) {
        co_return failure("Unable to check Claude sign-in; update Claude Code on the host");
    }
    const json::Value* logged_in = value_at(*status, {"loggedIn"});
    // Strict on purpose of the answer: a missing loggedIn, or one that is not a boolean, counts as
    // signed out.
    if (!exited_ok || logged_in == nullptr || !logged_in->is(json::Kind::boolean) || !logged_in->boolean) {
        co_return failure("Run claude auth login on the host.");
    }
    co_return Outcome<void>{};
}

// Sends one request and returns at the first control response. The program's exit is not awaited,
// since with its input open it need not end by itself; dropping the child ends it.
[[nodiscard]] Awaitable<Outcome<std::vector<Model>>> list_models(const asio::any_io_executor& executor,
                                                                 const std::filesystem::path& executable,
                                                                 const std::filesystem::path& workspace) {
    auto child = command(executor, executable, workspace, discovery_arguments());
    if (!child) {
        co_return std::unexpected(std::move(child.error()));
    }
    boost::system::error_code ec;
    // Standard input stays open: the program answers the request and would stop at its end.
    co_await asio::async_write(child->input, asio::buffer(discovery_request),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return std::unexpected(ec.message());
    }
    // One reader serves the whole loop, because a read from the pipe may bring in the start of the
    // following line as well.
    LineReader lines(child->output, discovery_line_limit);
    for (;;) {
        LineRead read = co_await lines.next();
        switch (read.kind) {
        case LineRead::Kind::failed:
            co_return std::unexpected(read.error.message());
        case LineRead::Kind::end:
        case LineRead::Kind::too_long:
            co_return failure("Claude model discovery failed; update Claude Code on the host");
        case LineRead::Kind::line:
            // Leaves the switch, not the loop: the line is parsed below.
            break;
        }
        const auto message = json::parse(read.text);
        // One line that is not JSON fails the whole discovery; it is not skipped.
        if (!message) {
            co_return std::unexpected(message.error().to_string());
        }
        const std::string* type = text_at(*message, {"type"});
        // Other kinds of message may come before the answer and are passed over. The request id is
        // not compared, as just one request was sent.
        if (type == nullptr || *type != "control_response") {
            continue;
        }
        // The catalog lies two levels down, as in
        // {"type":"control_response","response":{"response":{"models":[...]}}}.
        const json::Value* catalog = value_at(*message, {"response", "response", "models"});
        if (catalog == nullptr || !catalog->is(json::Kind::array)) {
            co_return failure("Claude returned no model catalog");
        }
        std::vector<Model> models;
        for (const json::Value& entry : catalog->elements) {
            // Entries without a text value are left out and the others keep their order, so the
            // list may be empty and still count as a success.
            if (auto model = catalog_model(entry)) {
                models.push_back(std::move(*model));
            }
        }
        co_return models;
    }
}

} // namespace

// The parameters are taken by value because the coroutine runs after the call expression has
// ended; references to the caller's temporaries would dangle.
Awaitable<Outcome<Dispatched>> claude_turn(std::filesystem::path executable, std::filesystem::path workspace,
                                           std::string model, std::optional<std::string> resume,
                                           std::string prompt, traits::Hooks hooks) {
    const auto executor = co_await asio::this_coro::executor;
    auto child = command(executor, executable, workspace, turn_arguments(model, resume));
    if (!child) {
        co_return std::unexpected(std::move(child.error()));
    }
    boost::system::error_code ec;
    co_await asio::async_write(child->input, asio::buffer(prompt),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        // The program stopped reading: it is ending, and what it says about it is worth more than the pipe's
        // complaint.
        const Outcome<int> exited = co_await exit_status(*child);
        std::string own;
        if (exited) {
            own = co_await own_words(*child, *exited);
        }
        // The pipe's error remains as the text when the wait failed or the program said nothing.
        co_return std::unexpected(own.empty() ? ec.message() : std::move(own));
    }
    // End of file marks the end of the prompt. With the input left open, the program would go on
    // waiting for more and the read below would not finish.
    child->input.close(ec);
    // Called once the whole prompt is written: failures above happen before the hand-off, those
    // below after it.
    hooks.handed_off();

    // The extra byte shows an overrun: 8388608 bytes are accepted, while 8388609 bytes fail the
    // test below.
    Outcome<std::string> output = co_await read_up_to(child->output, claude_output_limit + 1);
    if (!output) {
        co_return std::unexpected(std::move(output.error()));
    }
    if (output->size() > claude_output_limit) {
        co_return failure("Claude reply exceeded the response limit");
    }
    // The wait comes after the read. In the other order, a program with more output than the pipe
    // holds would block on writing and never exit.
    const Outcome<int> exited = co_await exit_status(*child);
    if (!exited) {
        co_return std::unexpected(exited.error());
    }
    // A lost session, a missing program or a crash print no answer: the program's own last words say why.
    const auto parsed = json::parse(*output);
    // Error output is waited for just when there is no result text, so a normal answer is not held
    // up by it.
    const bool answered = parsed && text_at(*parsed, {"result"}) != nullptr;
    std::string own;
    if (!answered) {
        own = co_await own_words(*child, *exited);
    }
    if (!parsed) {
        co_return failure(
            own.empty() ? "Claude returned an invalid response. Check claude auth status on the host." : own);
    }
    // JSON without a result also gets here; turn_result() then uses own if the exit failed or the
    // answer is flagged.
    co_return turn_result(*parsed, succeeded(*exited), own);
}

bool claude_session_lost(std::string_view error) {
    // Compares the beginning alone, so whatever follows, such as the id, does not matter. This
    // works because turn_result() shortens messages at their end.
    return error.starts_with("No conversation found with session ID");
}

Awaitable<Outcome<std::vector<Model>>> claude_models(std::filesystem::path executable,
                                                     std::filesystem::path workspace) {
    const auto executor = co_await asio::this_coro::executor;
    // The first program has ended before the second starts. Both helpers take the paths by
    // reference, which holds because this frame keeps them until the helpers are done.
    if (Outcome<void> signed_in = co_await check_signed_in(executor, executable, workspace); !signed_in) {
        co_return std::unexpected(std::move(signed_in.error()));
    }
    co_return co_await list_models(executor, executable, workspace);
}

} // namespace varnel_server::agents
