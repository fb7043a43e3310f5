/*
 * Takes a sign-in from an open listener and a browser address to stored credentials. The listener
 * must be open before the address is built, because its port is part of the address. The verifier
 * stays behind in the pending sign-in, which is used up by waiting for the code and exchanging it.
 * Storing the result is a separate step that revokes the token when it can't be kept, and the
 * preferences are changed in memory for the caller to save.
 */
#include "account/sign_in.hpp"

#include "account/addresses.hpp"
#include "account/page.hpp"
#include "account/pkce.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

namespace varnel_desktop::account {

Pending::Pending(std::string verifier, std::string state, std::string server, std::string url,
                 CallbackListener listener)
    : verifier_(std::move(verifier)), state_(std::move(state)), server_(std::move(server)),
      url_(std::move(url)), listener_(std::move(listener)) {}

std::expected<Pending, Failure> begin(std::string_view server, std::string_view name) {
    // Comes first, so that a refused server costs neither a socket nor randomness.
    if (!is_allowed_server(server)) {
        return std::unexpected(Failure{Unexpected{"the account server isn't https"}});
    }
    auto listener = CallbackListener::open();
    if (!listener) {
        return std::unexpected(Failure{Start{listener.error()}});
    }
    auto verifier = random_text();
    if (!verifier) {
        return std::unexpected(Failure{Start{verifier.error()}});
    }
    auto state = random_text();
    if (!state) {
        return std::unexpected(Failure{Start{state.error()}});
    }
    const std::string page_address = std::string(server) + "/account/add-mac/";
    const auto parsed = boost::urls::parse_uri(page_address);
    if (!parsed) {
        return std::unexpected(Failure{Unexpected{"the account server's address"}});
    }
    boost::urls::url url(*parsed);
    auto params = url.params();
    // The address carries the verifier's hash, not the verifier; `append` escapes what a query
    // can't hold, such as an "&" in the name.
    params.append({"challenge", challenge_of(*verifier)});
    params.append({"port", fmt::format("{}", listener->port())});
    params.append({"state", *state});
    params.append({"name", name});
    return Pending(std::move(*verifier), std::move(*state), std::string(server), std::string(url.buffer()),
                   std::move(*listener));
}

std::expected<SignedIn, Failure> Pending::finish(const std::atomic<bool>& cancel, const Waits& waits) && {
    auto waited = listener_.wait(state_, cancel, waits);
    // No new connection is wanted during the exchange; the browser's own is held open until
    // `answer_held` below.
    listener_.stop_listening();
    if (auto* failure = std::get_if<Failure>(&waited)) {
        return std::unexpected(std::move(*failure));
    }
    auto signed_in = exchange_code(server_, std::get<CallbackListener::Code>(waited).code, verifier_);
    // A failed exchange is answered too, so the browser doesn't hang; how this answer fares
    // doesn't change the result.
    listener_.answer_held(signed_in ? page(PageKind::success)
                                    : failure_page(signed_in.error().message(host_of(server_))),
                          waits.connection);
    return signed_in;
}

std::expected<SignedIn, Failure> keep(SignedIn signed_in, const std::atomic<bool>& cancel,
                                      const store::Store& store) {
    // A cancel during the exchange is first noticed here, when the server has already issued a
    // token, hence the sign-out. Whether that works or not, the caller gets `Cancelled`.
    if (cancel.load(std::memory_order_acquire)) {
        [[maybe_unused]] const auto ignored = sign_out(signed_in.credentials);
        return std::unexpected(Failure{Cancelled{}});
    }
    if (auto saved = store.save(signed_in.mac_id, signed_in.credentials); !saved) {
        [[maybe_unused]] const auto ignored = sign_out(signed_in.credentials);
        return std::unexpected(Failure{NotKept{saved.error()}});
    }
    return signed_in;
}

// Copies the Mac id, the email and the server's address; the token stays out of the preferences.
void signed_in_settings(prefs::Prefs& prefs, const SignedIn& signed_in) {
    prefs.relay_account = prefs::RelayAccount{.mac_id = signed_in.mac_id,
                                              .email = signed_in.email,
                                              .account_url = signed_in.credentials.account_url};
    prefs.relay_enabled = true;
}

} // namespace varnel_desktop::account
