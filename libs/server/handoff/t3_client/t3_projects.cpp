/*
 * Lists the T3 projects, letting callers that arrive during a running discovery share its result.
 * The coroutine looks under the discovery mutex for an unfinished slot to join, or else stores a
 * new one and posts a worker to the blocking pool. The worker opens a session, reads page after
 * page, and compares the authorization before and after. Its outcome goes into the slot through a
 * publisher that also fills it if the worker stops early, so the waiting callers are woken either
 * way.
 */
#include "common/json_reader.hpp"
#include "server/handoff/mcp/fields.hpp"
#include "server/handoff/mcp/mcp.hpp"
#include "server/handoff/t3_client/t3.hpp"
#include "server/handoff/t3_client/t3_inner.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>

namespace varnel_server::handoff::t3_client {
namespace {

namespace json = varnel::json;
using Clock = mcp::Mcp::Clock;

constexpr std::uint64_t page_size = 100;
// Bounds the loop against a server that keeps handing out cursors: 100 pages of 100 entries make
// 10,000 at most, if the server keeps to the limit it is given.
constexpr std::size_t max_project_pages = 100;

// Where one discovery's result goes. Published once: by the worker when it ends, or, should the worker be
// dropped before it ran or escape halfway, by this publisher's end, so that no caller waits for ever.
class Publisher {
public:
    explicit Publisher(varnel::async::SharedResult<Discovered> slot) : slot_(std::move(slot)) {}
    // Empties the source. A defaulted move would leave its optional engaged, and the destructor of
    // a moved-from lambda would then publish a stop before the worker ran.
    Publisher(Publisher&& other) noexcept : slot_(std::exchange(other.slot_, std::nullopt)) {}
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
    Publisher& operator=(Publisher&&) = delete;
    ~Publisher() {
        if (slot_) {
            slot_->set(std::unexpected(std::string(task_stopped)));
        }
    }

    // May be called once only, as it dereferences the slot; emptying it first keeps the destructor
    // from publishing again.
    void publish(Discovered result) { std::exchange(slot_, std::nullopt)->set(std::move(result)); }

private:
    std::optional<varnel::async::SharedResult<Discovered>> slot_;
};

// The next page's cursor; none when this page was the last.
[[nodiscard]] Outcome<std::optional<std::uint64_t>> next_cursor(const json::Value& page,
                                                                std::uint64_t cursor) {
    const json::Value* next = page.find("nextCursor");
    if (next != nullptr && next->is(json::Kind::null)) {
        return std::nullopt;
    }
    const auto* value =
        next != nullptr && next->is(json::Kind::number) ? std::get_if<std::uint64_t>(&next->number) : nullptr;
    // A missing cursor is an error; only an explicit null ends the list. The cursor must grow:
    // after 100, a next of 200 is taken, while 100 or 50 is refused, so the same pages are not
    // read in a circle.
    if (value == nullptr || *value <= cursor) {
        return std::unexpected("T3 returned an invalid project page cursor.");
    }
    return *value;
}

// Every project of every page, each id once, the first occurrence kept.
[[nodiscard]] Discovered read_pages(mcp::Mcp& session) {
    std::vector<Project> projects;
    std::set<std::string> seen;
    std::uint64_t cursor = 0;
    for (std::size_t pages = 0;;) {
        auto page =
            session.call("t3_project_list", nlohmann::ordered_json{{"cursor", cursor}, {"limit", page_size}});
        if (!page) {
            return std::unexpected(std::move(page.error()));
        }
        const json::Value* listed = page->find("projects");
        if (listed == nullptr || !listed->is(json::Kind::array)) {
            return std::unexpected("T3 returned an invalid project list.");
        }
        for (const json::Value& entry : listed->elements) {
            auto id = mcp::required(entry, "id");
            if (!id) {
                return std::unexpected(std::move(id.error()));
            }
            // The set gets a copy, so the id can still be moved into the project below. A repeated
            // entry is skipped before its title and root are looked at.
            if (!seen.insert(*id).second) {
                continue;
            }
            auto title = mcp::required(entry, "title");
            if (!title) {
                return std::unexpected(std::move(title.error()));
            }
            auto root = mcp::required(entry, "workspaceRoot");
            if (!root) {
                return std::unexpected(std::move(root.error()));
            }
            projects.push_back(
                {.id = std::move(*id), .name = std::move(*title), .workspace_root = std::move(*root)});
        }
        auto next = next_cursor(*page, cursor);
        if (!next) {
            return std::unexpected(std::move(next.error()));
        }
        if (!*next) {
            return projects;
        }
        // Counted only when another page follows: a hundredth page with a null cursor still
        // succeeds, while one that names a next page fails.
        if (++pages == max_project_pages) {
            return std::unexpected("T3 returned too many project pages.");
        }
        cursor = **next;
    }
}

[[nodiscard]] Discovered discover(const T3& client, Clock::time_point deadline) {
    auto authorization = client.credentials();
    if (!authorization) {
        return std::unexpected(std::move(authorization.error()));
    }
    const auto& [endpoint, credentials] = *authorization;
    // Taken from the very token the session uses, so the later comparison spans the whole time the
    // pages were read.
    const std::string before = grant_namespace_of(endpoint.text(), credentials.access_token);
    Discovered projects;
    {
        auto session = mcp::Mcp::open_until(endpoint, credentials.access_token, deadline);
        if (!session) {
            return std::unexpected(std::move(session.error()));
        }
        if (auto checked = session->check_tools(); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        projects = read_pages(*session);
    }
    if (!projects) {
        return projects;
    }
    // A pairing that finished meanwhile may have listed another account's projects.
    auto after = client.grant_namespace();
    if (!after) {
        return std::unexpected(std::move(after.error()));
    }
    if (*after != before) {
        return std::unexpected("T3 authorization changed during project discovery. Refresh to try again.");
    }
    return projects;
}

void run_discovery(const T3& client, Clock::time_point deadline, Publisher& publisher) {
    auto result = discover(client, deadline);
    // A failure at or past the deadline is told as a timeout, whatever its own text; a list that
    // arrived late is still kept.
    if (!result && Clock::now() >= deadline) {
        result = std::unexpected(
            "T3 project discovery timed out. Check that this server is reachable, then refresh.");
    }
    publisher.publish(std::move(result));
}

} // namespace

boost::asio::awaitable<Discovered> T3::projects_with_budget(Duration budget) const {
    varnel::async::SharedResult<Discovered> slot;
    {
        std::lock_guard lock(inner_->discovery_mutex);
        // An empty peek means the discovery still runs. Joining it keeps its deadline, so this
        // caller's budget has no effect; a finished one, good or failed, is not reused.
        if (inner_->discovery && !inner_->discovery->peek()) {
            slot = *inner_->discovery;
        } else {
            inner_->discovery = slot;
            const auto deadline = Clock::now() + budget;
            // The client copy keeps the shared state alive while the worker is queued or running.
            // Posting never runs the work inside this call, so the mutex is not held during the
            // discovery.
            boost::asio::post(inner_->blocking,
                              [client = *this, deadline, publisher = Publisher(slot)]() mutable {
                                  try {
                                      run_discovery(client, deadline, publisher);
                                  } catch (...) {
                                      // The publisher, as it goes, tells every caller that the worker
                                      // stopped.
                                  }
                              });
        }
    }
    co_await slot.async_wait(boost::asio::use_awaitable);
    co_return *slot.peek();
}

} // namespace varnel_server::handoff::t3_client
