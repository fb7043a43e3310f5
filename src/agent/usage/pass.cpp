/*
 * Carries out one send as a chain: run_once decides from the saved state, the preferences and the
 * target whether anything is due, then local_counts fetches, finished_days filters and upload
 * posts, and after that the saved state moves forward. The helpers return errors as text that
 * names the server concerned, and these end in a single log line. The object holds just its
 * sources, so what one pass leaves for the next is in the state file.
 */
#include "agent/usage/pass.hpp"

#include "api/client.hpp"
#include "api/get.hpp"
#include "api/proof.hpp"

#include <nlohmann/json.hpp>

namespace varnel_desktop::agent::usage {
namespace {

using nlohmann::ordered_json;
using std::chrono::days;
template <class T> using Result = std::expected<T, std::string>;

constexpr days window{7};

// One client for both requests of a pass.
api::Settings pass_settings() {
    // Error statuses come back as failed calls, so the helpers below take an answer they receive
    // as a success without looking at its status.
    return {.connect_limit = std::chrono::seconds(30),
            .overall = std::chrono::seconds(30),
            .redirects = 5,
            .error_statuses_fail = true,
            .longest_wait = std::nullopt};
}

// The day after the last one sent, but no further back than the window. With today 2026-03-09 and
// 2026-03-07 sent it gives 2026-03-08; with 2026-02-20 sent, or nothing, it gives 2026-03-02.
Day first_day_wanted(const State& state, Day today) {
    const Day earliest = today - window;
    if (!state.sent_through) {
        return earliest;
    }
    return std::max(earliest, *state.sent_through + days{1});
}

// The server's usage route leaves the day in progress out; a day record that names today or later all the
// same is left out here, so that only days that are over reach the account server.
ordered_json finished_days(ordered_json given, Day today) {
    // Anything but an array, such as the null local_counts gives for an answer without days, is
    // passed on unchanged.
    if (!given.is_array()) {
        return given;
    }
    ordered_json kept = ordered_json::array();
    for (ordered_json& record : given) {
        // A record that is no object, or has no readable day, yields none and is kept below; a
        // record is dropped only for a real date of today or later.
        const auto named = record.is_object() ? record.find("day") : record.end();
        const auto day = named != record.end() && named->is_string()
                             ? read_day(named->get_ref<const std::string&>())
                             : std::nullopt;
        if (!day || *day < today) {
            kept.push_back(std::move(record));
        }
    }
    return kept;
}

[[nodiscard]] Result<ordered_json> local_counts(const api::Client& client, const Target& target, Day since) {
    const auto failed = [](const std::string& why) { return std::unexpected("varnel-server: " + why); };
    // The proof comes first: when it fails, the counts are not requested at all.
    const auto token = api::proven_token(target.local_server);
    if (!token) {
        return failed(token.error().text);
    }
    const std::string base(api::without_trailing_slashes(target.local_server));
    auto request = api::get(base + "/usage?since=" + text_of(since), *token);
    if (!request) {
        return failed(request.error().text);
    }
    const auto answer = client.fetch(std::move(*request));
    if (!answer) {
        return failed(answer.error().text);
    }
    // With exceptions turned off here, bad JSON shows up as a discarded value and not as a throw.
    ordered_json body = ordered_json::parse(answer->body, nullptr, false);
    if (body.is_discarded()) {
        return failed("the answer isn't JSON");
    }
    const auto found = body.is_object() ? body.find("days") : body.end();
    return found != body.end() ? std::move(*found) : ordered_json(nullptr);
}

[[nodiscard]] Result<void> upload(const api::Client& client, const Target& target, std::string client_text,
                                  ordered_json days) {
    ordered_json body = ordered_json::object();
    body["client"] = std::move(client_text);
    body["days"] = std::move(days);
    api::Request request;
    request.method = "POST";
    request.url = target.account_server + "/api/mac/usage";
    request.headers = {{"Authorization", "Bearer " + target.token}, {"Content-Type", "application/json"}};
    // Bytes that aren't valid UTF-8 are written as the replacement character; the default handler
    // would throw out of dump.
    request.body = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    if (const auto answer = client.fetch(std::move(request)); !answer) {
        return std::unexpected("account server: " + answer.error().text);
    }
    return {};
}

} // namespace

Pass::Pass(Sources sources) : sources_(std::move(sources)) {}

Outcome Pass::run_once() const {
    const auto file = sources_.state_file();
    // With no file path the pass acts as if nothing had been sent, and it records nothing at the
    // end either, so the whole window is sent again next time.
    const State state = file ? State::read(*file) : State{};
    const prefs::Prefs prefs = sources_.load_prefs();
    // Read once, so that a pass running over midnight uses the same day for the range asked for,
    // the filter and the day recorded.
    const Day today = day_of(sources_.now());
    const Day yesterday = today - days{1};
    // A recorded day later than yesterday, as when the clock has been set back, counts as done
    // too.
    if ((state.sent_through && *state.sent_through >= yesterday) || !prefs.share_usage) {
        return Outcome::skipped;
    }
    const auto target = target_of(sources_.config_of(prefs), sources_.account_server_of);
    if (!target) {
        return Outcome::skipped;
    }
    const api::Client client(pass_settings());
    const auto sent = [&]() -> Result<void> {
        auto counts = local_counts(client, *target, first_day_wanted(state, today));
        if (!counts) {
            return std::unexpected(std::move(counts.error()));
        }
        return upload(client, *target, sources_.client_text(), finished_days(std::move(*counts), today));
    }();
    if (!sent) {
        sources_.log("usage: couldn't send the daily summary: " + sent.error());
        return Outcome::failed;
    }
    // Yesterday is recorded whatever days the answer held, so a day without a record isn't asked
    // for again.
    if (file) {
        // Not reported: the next pass sends the same days again.
        [[maybe_unused]] const auto written = State{.sent_through = yesterday}.write(*file);
    }
    sources_.log("usage: sent the daily summary");
    return Outcome::sent;
}

} // namespace varnel_desktop::agent::usage
