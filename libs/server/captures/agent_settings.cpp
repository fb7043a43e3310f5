#include "server/agents/registry.hpp"
#include "server/captures/captures.hpp"

#include <algorithm>

namespace varnel_server::captures {
namespace {

namespace asio = boost::asio;

constexpr std::string_view disabled_reading = "Agent selection is disabled on this test/local-only server";
constexpr std::string_view disabled_storing = "Agent selection is disabled on this server";
constexpr std::string_view unknown_agent = "Unknown agent";
constexpr std::string_view unknown_model =
    "This model is not available for the selected agent. Refresh the list.";

Error refused(std::string_view sentence) {
    return Error::with_message(Error::Kind::selection_refused, std::string(sentence));
}

// The choice is refused unless the catalog lists its agent as available with the model asked for.
Result<void> offered(const agents::Catalog& catalog, const agents::Selection& selection) {
    const auto row = std::find_if(catalog.begin(), catalog.end(),
                                  [&](const agents::Agent& agent) { return agent.id == selection.agent; });
    if (row == catalog.end()) {
        return std::unexpected(refused(unknown_agent));
    }
    if (!row->available) {
        return std::unexpected(refused(row->detail));
    }
    if (!selection.model.empty() &&
        std::none_of(row->models.begin(), row->models.end(),
                     [&](const agents::Model& model) { return model.id == selection.model; })) {
        return std::unexpected(refused(unknown_model));
    }
    return {};
}

// The lock is never held where the coroutine suspends or ends. The catalog was just read: what it found
// may send the captures saved while no agent was connected.
[[nodiscard]] Result<std::optional<agents::Selection>> chosen_for(const Captures& pipeline,
                                                                  std::string_view scope) {
    auto state = pipeline.lock();
    pipeline.send_unconnected(*state);
    return pipeline.chosen(*state, scope);
}

// Under the state lock: a thread's choice only for a thread the store has.
[[nodiscard]] Result<void> stored_for(const Captures& pipeline, std::string_view scope,
                                      const agents::Selection& selection) {
    auto state = pipeline.lock();
    if (!scope.empty()) {
        auto thread = state->store.conversation(scope);
        if (!thread) {
            return std::unexpected(Error::store(std::move(thread.error())));
        }
        if (!*thread) {
            return std::unexpected(Error::of(Error::Kind::unknown_conversation));
        }
    }
    if (auto stored = state->store.set_agent_selection(scope, selection); !stored) {
        return std::unexpected(Error::store(std::move(stored.error())));
    }
    // Captures saved while no agent was connected go now if the choice can take them.
    pipeline.send_unconnected(*state);
    return {};
}

// The pipeline is taken by value: the operation may outlive the handle it was called on.
[[nodiscard]] asio::awaitable<Result<agents::Settings>> read_settings(Captures pipeline, std::string scope) {
    const auto registry = pipeline.agents();
    if (!registry) {
        co_return std::unexpected(refused(disabled_reading));
    }
    auto catalog = co_await registry->catalog();
    auto found = chosen_for(pipeline, scope);
    if (!found) {
        co_return std::unexpected(std::move(found.error()));
    }
    auto& chosen = *found;
    agents::Settings settings;
    settings.automatic = !chosen;
    settings.selection =
        chosen ? std::move(*chosen) : registry->automatic().value_or(agents::Selection::none());
    settings.agents = std::move(catalog);
    settings.context = std::string(agents::context_note);
    co_return settings;
}

[[nodiscard]] asio::awaitable<Result<void>> store_selection(Captures pipeline, std::string scope,
                                                            agents::Selection selection) {
    const auto registry = pipeline.agents();
    if (!registry) {
        co_return std::unexpected(refused(disabled_storing));
    }
    const auto catalog = co_await registry->catalog();
    if (auto checked = offered(catalog, selection); !checked) {
        co_return checked;
    }
    co_return stored_for(pipeline, scope, selection);
}

} // namespace

asio::awaitable<Result<agents::Settings>> Captures::agent_settings(std::string scope) const {
    return read_settings(*this, std::move(scope));
}

asio::awaitable<Result<void>> Captures::set_agent_selection(std::string scope,
                                                            agents::Selection selection) const {
    return store_selection(*this, std::move(scope), std::move(selection));
}

} // namespace varnel_server::captures
