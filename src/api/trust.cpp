#include "api/trust.hpp"

#include "api/proof.hpp"
#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "common/text.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace varnel_desktop::api {
namespace {

// Addresses and tokens are few; the bound only keeps a process that meets many from growing without end.
constexpr std::size_t remembered_limit = 64;

bool on_this_computer(const boost::urls::url_view& url) {
    switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
        return url.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6: {
        const auto v6 = url.host_ipv6_address();
        return v6.is_loopback() || (v6.is_v4_mapped() && v6.to_bytes()[12] == 127);
    }
    case boost::urls::host_type::name:
        return varnel::text::to_lower(url.encoded_host()) == "localhost";
    case boost::urls::host_type::none:
    case boost::urls::host_type::ipvfuture:
        return false;
    }
    return false;
}

// Proofs that succeeded, by address and a digest of the token (the token itself is not kept twice).
class Remembered {
public:
    bool has(const std::pair<std::string, std::string>& key) {
        const std::lock_guard lock(mutex_);
        return proven_.contains(key);
    }
    void add(std::pair<std::string, std::string> key) {
        const std::lock_guard lock(mutex_);
        if (proven_.size() >= remembered_limit) {
            proven_.clear();
        }
        proven_.insert(std::move(key));
    }

private:
    std::mutex mutex_;
    std::set<std::pair<std::string, std::string>> proven_;
};

// The feed's threads are detached and may still prove a server while the process exits, after the static
// objects are destroyed: the proofs are never torn down, so a late thread finds them still there.
Remembered& remembered() {
    static Remembered* const proofs = std::make_unique<Remembered>().release();
    return *proofs;
}

} // namespace

Outcome<void> token_may_go_to(std::string_view base) {
    namespace urls = boost::urls;
    const auto url = urls::parse_absolute_uri(base);
    const auto scheme = url ? url->scheme_id() : urls::scheme::unknown;
    if (scheme == urls::scheme::https || (scheme == urls::scheme::http && on_this_computer(*url))) {
        return {};
    }
    const std::string_view why =
        scheme == urls::scheme::http ? "is plain http to another computer" : "is no http or https address";
    return std::unexpected(
        Failure{.kind = Failure::Kind::unverified,
                .text = fmt::format("server_unverified: {} {}, so this computer's token is not sent to it",
                                    base, why)});
}

Outcome<void> cleared_for(std::string_view base, const std::string& token) {
    base = without_trailing_slashes(base);
    if (auto allowed = token_may_go_to(base); !allowed) {
        return allowed;
    }
    auto key = std::pair(std::string(base),
                         varnel::encoding::hex(varnel::crypto::sha256(varnel::crypto::bytes_of(token))));
    if (remembered().has(key)) {
        return {};
    }
    const auto outcome = check_listener(base, token);
    if (!outcome || *outcome != Proof::proven) {
        return std::unexpected(proof_failure(base, outcome));
    }
    remembered().add(std::move(key));
    return {};
}

} // namespace varnel_desktop::api
