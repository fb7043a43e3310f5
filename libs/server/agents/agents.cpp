/*
 * Asks Hermes, Claude Code and Codex for their models at the same time and turns a selection into
 * the destination that runs its turns. A check in catalog() holds cache_mutex_ from start to end,
 * folds each result into a row and passes the rows to note(), which records the first available
 * agent for automatic(). That record sits under checked_mutex_, a second lock taken briefly, so
 * is_fresh() and automatic() can answer while a check is still waiting on an agent. destination()
 * does not look at the catalog: it works from the settings, the key source and the program paths,
 * so a selection can get a destination even if its row was unavailable.
 */
#include "server/agents/agents.hpp"

#include "common/log.hpp"
#include "server/agents/claude.hpp"
#include "server/agents/codex.hpp"
#include "server/agents/executable.hpp"
#include "server/agents/local.hpp"
#include "server/hermes/hermes.hpp"
#include "server/hermes/models.hpp"

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <tuple>
#include <variant>

namespace varnel_server::agents {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

using ModelList = std::expected<std::vector<Model>, std::string>;

struct Known {
    std::string_view id;
    std::string_view name;
};
constexpr Known hermes_agent{"hermes", "Hermes"};
constexpr Known claude_agent{"claude", "Claude Code"};
constexpr Known codex_agent{"codex", "Codex"};
constexpr Known t3_agent{"t3", "T3 Code"};
// The automatic choice takes the first of these that answers.
constexpr std::array<Known, 3> by_priority{hermes_agent, claude_agent, codex_agent};

// The error text becomes the row's detail. A discovery that succeeds with an empty model list
// still makes an available row.
Agent row(Known known, ModelList found) {
    if (!found) {
        return {std::string(known.id), std::string(known.name), false, std::move(found.error()), {}};
    }
    return {std::string(known.id), std::string(known.name), true, std::string(available_detail),
            std::move(*found)};
}

// A discovery's result; what escapes it is its failure.
[[nodiscard]] asio::awaitable<ModelList>
settled(asio::awaitable<traits::Outcome<std::vector<Model>>> discovery) {
    // An exception becomes a value here because the && in catalog() would otherwise cancel the
    // other discoveries and rethrow it, losing the whole catalog.
    try {
        co_return co_await std::move(discovery);
    } catch (const std::exception& e) {
        co_return std::unexpected(std::string(e.what()));
    }
}

// A command-line agent's models, given up after the limit: the discovery is then dropped, which ends its
// program.
[[nodiscard]] asio::awaitable<ModelList>
bounded(asio::awaitable<traits::Outcome<std::vector<Model>>> discovery, std::chrono::milliseconds limit,
        std::string_view timed_out) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // The || waits for the first side that ends without an exception. As settled() returns
    // failures as values, an agent that fails after 1 s is reported then, not when the limit runs
    // out. Index 1 means that the timer won.
    auto first = co_await (settled(std::move(discovery)) || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) {
        co_return std::unexpected(std::string(timed_out));
    }
    co_return std::get<0>(std::move(first));
}

// A coroutine although it waits for nothing, so that both branches of the conditionals in
// catalog() have the same type.
[[nodiscard]] asio::awaitable<ModelList> missing(std::string_view sentence) {
    co_return std::unexpected(std::string(sentence));
}

} // namespace

// key_ is built from hermes_.key, since given.hermes has been moved from by then. This relies on
// hermes_ being declared before key_ in the class.
Agents::Agents(Given given)
    : pool_(*given.pool), hermes_(std::move(given.hermes)), workspace_(std::move(given.workspace)),
      claude_(std::move(given.claude)), codex_(std::move(given.codex)), search_later_(given.search_later),
      periods_(given.periods), key_(hermes_.key) {}

std::shared_ptr<Agents> Agents::make(asio::thread_pool& pool, HermesSettings hermes,
                                     std::filesystem::path workspace, Periods periods) {
    return std::make_shared<Agents>(Given{&pool, std::move(hermes), std::move(workspace),
                                          executable("claude"), executable("codex"), true, periods});
}

std::shared_ptr<Agents> Agents::unconnected(asio::thread_pool& pool, std::filesystem::path workspace,
                                            Periods periods) {
    HermesSettings nobody{std::string(nowhere), "", 1, 1};
    // With search_later false, bin() returns the empty paths as they are, even if the programs are
    // installed.
    return std::make_shared<Agents>(
        Given{&pool, std::move(nobody), std::move(workspace), std::nullopt, std::nullopt, false, periods});
}

void Agents::hermes_key_from(std::optional<std::filesystem::path> home) {
    key_.read_from(std::move(home));
}

std::string Agents::read_hermes_key() {
    return key_.read();
}

asio::awaitable<Catalog> Agents::catalog() {
    // Callers that arrive during a check wait here, then usually find its result in the cache and
    // start no check of their own.
    const auto held = co_await cache_mutex_.lock();
    bool again = false;
    {
        std::lock_guard lock(checked_mutex_);
        // The request is taken before the agents are asked, so a check_again() that comes during
        // this check still forces the next one.
        again = std::exchange(checked_.again, false);
    }
    // With the default period, a catalog 29 s old is returned and one 30 s old is replaced.
    if (!again && cache_ && Clock::now() - cache_->at < periods_.fresh) {
        co_return cache_->rows;
    }

    const std::string key = read_hermes_key();
    const auto codex = bin("codex");
    const auto claude = bin("claude");
    // These awaitables are lazy: nothing runs until the co_await below, which starts all three
    // together. If both command-line agents hang, the default limit ends them after about 12 s,
    // not 24.
    auto hermes_models = settled(hermes::model_options(pool_, hermes_.address, key));
    auto claude_models_ =
        claude ? bounded(agents::claude_models(*claude, workspace_), periods_.discovery, claude_timed_out)
               : missing(claude_missing);
    auto codex_models_ =
        codex ? bounded(agents::codex_models(*codex, workspace_), periods_.discovery, codex_timed_out)
              : missing(codex_missing);
    auto [from_hermes, from_claude, from_codex] =
        co_await (std::move(hermes_models) && std::move(claude_models_) && std::move(codex_models_));

    Catalog rows;
    rows.push_back(row(hermes_agent, std::move(from_hermes)));
    rows.push_back(row(claude_agent, std::move(from_claude)));
    rows.push_back(row(codex_agent, std::move(from_codex)));
    rows.push_back(row(t3_agent, std::unexpected(std::string(t3_detail))));
    // Noted while cache_mutex_ is still held, so overlapping calls cannot record an older check
    // over a newer one.
    note(rows);
    cache_ = Cached{rows, Clock::now()};
    co_return rows;
}

void Agents::check_again() {
    std::lock_guard lock(checked_mutex_);
    checked_.again = true;
}

bool Agents::is_fresh() const {
    // Reads the time kept in checked_ and not cache_, which may be touched only under a lock that
    // can be held for a whole check.
    std::lock_guard lock(checked_mutex_);
    if (checked_.again || !checked_.at) {
        return false;
    }
    return Clock::now() - *checked_.at < periods_.fresh;
}

void Agents::note(const Catalog& rows) {
    std::optional<FirstAgent> first;
    // Priority decides, not row order: with Hermes down and the other two available, Claude Code
    // is taken.
    for (const auto& known : by_priority) {
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const Agent& a) { return a.id == known.id && a.available; });
        if (found != rows.end()) {
            first = FirstAgent{found->id, found->name};
            break;
        }
    }
    // Must come before the lock below: note_first() takes the same non-recursive mutex. It also
    // means that the time is renewed after the agent is recorded.
    note_first(std::move(first));
    std::lock_guard lock(checked_mutex_);
    checked_.at = Clock::now();
}

void Agents::note_first(std::optional<FirstAgent> first) {
    std::optional<std::string> id;
    if (first) {
        id = first->id;
    }
    bool changed = false;
    {
        std::lock_guard lock(checked_mutex_);
        // An empty first could mean "no check yet" or "nobody answered"; noted tells them apart,
        // so a first check that finds no agent is logged too.
        changed = !checked_.noted || checked_.first != id;
        checked_.first = std::move(id);
        checked_.noted = true;
    }
    if (!changed) {
        return;
    }
    if (first) {
        varnel::log::info("server", "{} answers: new threads go to it unless another agent is chosen",
                          first->name);
    } else {
        varnel::log::info("server",
                          "no agent connected (Hermes, Claude Code, Codex): captures are saved until one is");
    }
}

std::optional<Selection> Agents::automatic() const {
    std::lock_guard lock(checked_mutex_);
    if (!checked_.first) {
        return std::nullopt;
    }
    return Selection{*checked_.first, ""};
}

std::expected<std::shared_ptr<traits::Destination>, std::string>
Agents::destination(const Selection& selection) const {
    if (selection.agent == hermes_agent.id) {
        auto made = hermes::Hermes::make(pool_, hermes_.address, key_.last(),
                                         hermes::turn_limit(hermes_.idle_timeout_s),
                                         hermes::turn_limit(hermes_.timeout_s));
        return std::make_shared<hermes::Hermes>(made.with_model(selection.model));
    }
    if (selection.agent == claude_agent.id || selection.agent == codex_agent.id) {
        // May search for the program again, so an agent installed after start-up can be used
        // without a new catalog. Other ids, T3 Code's included, fall through to no_connector.
        auto program = bin(selection.agent);
        if (!program) {
            return std::unexpected(std::string(not_installed));
        }
        return std::make_shared<Local>(std::move(*program), workspace_, selection.agent, selection.model);
    }
    return std::unexpected(std::string(no_connector));
}

std::optional<std::filesystem::path> Agents::bin(std::string_view name) const {
    const bool is_claude = name == claude_agent.id;
    const auto& stored = is_claude ? claude_ : codex_;
    // A stored path is returned without looking whether the program is still there. A later find
    // is not stored, so each call searches again.
    if (stored || !search_later_) {
        return stored;
    }
    return executable(is_claude ? claude_agent.id : codex_agent.id);
}

asio::awaitable<std::expected<std::vector<Model>, std::string>> Agents::hermes_answers() {
    // Goes round the cache and leaves checked_ as it was, so the answer changes neither the
    // catalog nor the automatic agent.
    co_return co_await settled(hermes::model_options(pool_, hermes_.address, read_hermes_key()));
}

} // namespace varnel_server::agents
