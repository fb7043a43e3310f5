/*
 * Adapts the T3 client to the registry's Client interface. Nearly all calls go straight to the one
 * T3 object the adapter owns; only the two credential calls reshape what they get back. The class
 * is local to this file, so make_t3_client is how other code obtains one.
 */
#include "server/handoff/connections/t3_client.hpp"

namespace varnel_server::handoff::connections {
namespace {

namespace asio = boost::asio;

class T3Client final : public Client {
public:
    explicit T3Client(t3_client::T3 t3) : t3_(std::move(t3)) {}

    Outcome<void> usable() override {
        // The credentials themselves are dropped; only whether they could be obtained, and the
        // error if not, reaches the caller.
        auto found = t3_.credentials();
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        return {};
    }

    Outcome<std::string> grant_namespace() override { return t3_.grant_namespace(); }

    asio::awaitable<Outcome<void>> pair(std::string code) override { return t3_.pair(std::move(code)); }

    asio::awaitable<Outcome<std::vector<Project>>>
    projects_with_budget(std::chrono::milliseconds budget) override {
        return t3_.projects_with_budget(budget);
    }

    // Not a coroutine itself: it returns T3's awaitable directly, with the arguments already moved
    // into that call.
    asio::awaitable<std::expected<Receipt, LaunchError>> launch_guarded(Request request, Project project,
                                                                        std::string grant_namespace,
                                                                        LaunchGuard guard) override {
        return t3_.launch_guarded(std::move(request), std::move(project), std::move(grant_namespace),
                                  std::move(guard));
    }

    Outcome<void> remove_credentials() override {
        const auto& store = t3_.store();
        // A store that could not be had is an error here, not a successful removal. The reference
        // is const, so its error is copied and stays in place for later calls.
        if (!store) {
            return std::unexpected(store.error());
        }
        return store->remove();
    }

private:
    t3_client::T3 t3_;
};

} // namespace

std::shared_ptr<Client> make_t3_client(asio::thread_pool& blocking, const std::string& endpoint,
                                       const std::filesystem::path& credentials, t3_client::Backing backing) {
    return std::make_shared<T3Client>(t3_client::T3(blocking, endpoint, credentials, std::move(backing)));
}

} // namespace varnel_server::handoff::connections
