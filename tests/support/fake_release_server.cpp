/*
 * Serves a release list at one fixed path of the scripted HTTP server. Each way of publishing ends
 * in `answer`, which adds a further route for that path; the newest route wins, so the list can
 * change while the server runs.
 */
#include "tests/support/fake_release_server.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varnel_test {
namespace {

constexpr std::string_view list_path = "/latest-linux.json";

} // namespace

std::string list_body(const Listing& listing) {
    // Doubled braces print single ones. The three values are quoted and escaped by the JSON
    // library, while the extra members go in raw and must bring their own trailing comma.
    return fmt::format(R"({{{}"version": {}, "url": {}, "sha256": {}}})", listing.extra_members,
                       nlohmann::json(listing.version).dump(), nlohmann::json(listing.url).dump(),
                       nlohmann::json(listing.sha256).dump());
}

FakeReleaseServer::FakeReleaseServer() {
    answer(Reply::json(404, R"({"error":"nothing published"})"));
}

std::string FakeReleaseServer::list_url() const {
    return url_of(list_path);
}

std::string FakeReleaseServer::url_of(std::string_view path) const {
    return http_.url() + std::string(path);
}

void FakeReleaseServer::publish(const Listing& listing) {
    publish_body(list_body(listing));
}

void FakeReleaseServer::publish_body(std::string body) {
    answer(Reply::json(200, std::move(body)));
}

void FakeReleaseServer::answer(Reply reply) {
    http_.route("GET", std::string(list_path), std::move(reply));
}

} // namespace varnel_test
