/*
 * Asks Hermes for its models over HTTP and turns the JSON answers into a list for the user to
 * choose from. discover_models tries the model options first and falls back to the plain model
 * list when that request fails or yields no models. model_options runs the same work on the pool
 * for coroutines. Entries without the expected shape are skipped, so one odd entry does not spoil
 * the list, while failed requests end in fixed sentences.
 */
#include "server/hermes/models.hpp"

#include "common/http_client.hpp"
#include "common/json_reader.hpp"
#include "server/blocking.hpp"

#include <fmt/format.h>

namespace varnel_server::hermes {
namespace http = varnel::http_client;
namespace json = varnel::json;

namespace {

// Holds for each request by itself, so asking both addresses can take about 8 s.
constexpr std::chrono::seconds discovery_limit{4};
// 8 << 20 is 8,388,608 bytes, or 8 MiB.
constexpr std::size_t catalog_bytes = 8 << 20;

constexpr std::string_view no_key = "Set up Hermes and its API key on the host.";
constexpr std::string_view unreachable =
    "Cannot reach Hermes model discovery. Start or update its API server on the host.";
constexpr std::string_view invalid_catalog = "Hermes returned an invalid model catalog";
constexpr std::string_view no_models = "Hermes returned no models";

// The member with this key; of repeated keys the last one counts.
const json::Value* member(const json::Value& object, std::string_view key) {
    // Null when the value is not an object or lacks the key, so callers need not check the kind
    // first. A member holding JSON null is still found. The pointer leads into the object and is
    // good only as long as that lives.
    const json::Value* found = nullptr;
    if (object.is(json::Kind::object)) {
        for (const auto& m : object.members) {
            if (m.key == key) {
                found = &m.value;
            }
        }
    }
    return found;
}

// Null also when the member exists but is not a string.
const std::string* string_member(const json::Value& object, std::string_view key) {
    const auto* value = member(object, key);
    return value != nullptr && value->is(json::Kind::string) ? &value->text : nullptr;
}

// The error is a view of one of the constants above, which live as long as the program, so it may
// be returned without a copy.
[[nodiscard]] std::expected<json::Value, std::string_view> fetch_json(std::string base, std::string_view path,
                                                                      const std::string& key) {
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    http::Request request;
    request.url = base + std::string(path);
    request.headers = {{"Authorization", "Bearer " + key}};
    request.limits.overall = discovery_limit;
    const auto answer = http::Agent().fetch(request, catalog_bytes);
    // No answer at all and an error status give the same sentence.
    if (!answer || answer->status >= 400) {
        return std::unexpected(unreachable);
    }
    auto value = json::parse(answer->body);
    if (!value) {
        return std::unexpected(invalid_catalog);
    }
    return std::move(*value);
}

std::vector<Model> from_options(const json::Value& options) {
    std::vector<Model> models;
    const auto* providers = member(options, "providers");
    if (providers == nullptr || !providers->is(json::Kind::array)) {
        return models;
    }
    for (const auto& provider : providers->elements) {
        const auto* slug = string_member(provider, "slug");
        // Without a slug no model id can be built, so the provider is left out. A missing name is
        // no such obstacle: the slug is shown instead.
        if (slug == nullptr) {
            continue;
        }
        const auto* name = string_member(provider, "name");
        const std::string& shown = name != nullptr ? *name : *slug;
        const auto* offered = member(provider, "models");
        if (offered == nullptr || !offered->is(json::Kind::array)) {
            continue;
        }
        for (const auto& model : offered->elements) {
            if (model.is(json::Kind::string)) {
                // Slug "p1", name "First" and model "m" give the id "p1::m", shown as "First · m".
                // The slug keeps equal model names of two providers apart.
                models.push_back(
                    {fmt::format("{}::{}", *slug, model.text), fmt::format("{} · {}", shown, model.text)});
            }
        }
    }
    return models;
}

[[nodiscard]] ModelList from_model_list(const json::Value& list) {
    const auto* data = member(list, "data");
    if (data == nullptr || !data->is(json::Kind::array)) {
        return std::unexpected(std::string(no_models));
    }
    std::vector<Model> models;
    for (const auto& entry : data->elements) {
        const auto* id = string_member(entry, "id");
        if (id == nullptr) {
            continue;
        }
        // A model without a parent is the agent itself: choosing it means Hermes's default model.
        const auto* parent = member(entry, "parent");
        // A parent of JSON null counts as none. The entry "a" with a null parent gives an empty id
        // shown as "a"; the entry "b" with parent "a" gives the id "b", shown as "b".
        const bool tuned = parent != nullptr && !parent->is(json::Kind::null);
        models.push_back({tuned ? *id : std::string(), *id});
    }
    return models;
}

} // namespace

ModelList discover_models(const std::string& base_address, const std::string& key) {
    if (key.empty()) {
        return std::unexpected(std::string(no_key));
    }
    // An error here is dropped: the second request then decides what the user gets, its list or
    // its sentence.
    if (const auto options = fetch_json(base_address, "/api/model/options?include_unconfigured=false", key)) {
        if (auto models = from_options(*options); !models.empty()) {
            return models;
        }
    }
    const auto list = fetch_json(base_address, "/v1/models", key);
    if (!list) {
        return std::unexpected(std::string(list.error()));
    }
    return from_model_list(*list);
}

boost::asio::awaitable<ModelList> model_options(boost::asio::thread_pool& pool, std::string base_address,
                                                std::string key) {
    // Checked before the pool is used, so a missing key takes up no thread. discover_models checks
    // again for those who call it directly.
    if (key.empty()) {
        co_return std::unexpected(std::string(no_key));
    }
    // The closure owns both strings, so discover_models can take them by reference on the pool's
    // thread.
    auto work = [base = std::move(base_address), key = std::move(key)] { return discover_models(base, key); };
    auto found = co_await blocking::run(pool, std::move(work));
    if (!found) {
        co_return std::unexpected(std::move(found.error()));
    }
    // The inner result goes on as it is, whether it holds the models or a sentence.
    co_return std::move(*found);
}

} // namespace varnel_server::hermes
