#pragma once
// Where the T3 credential store keeps its values: the platform keyring, the Secret Service (GNOME Keyring,
// KeePassXC, …) through libsecret. One item per credential, found by its schema "app.varnel.Varnel.T3Host"
// and the attributes `service`, `account` and `endpoint`; the Secret Service keeps items on this computer,
// nothing syncs them. Every call blocks until the service has answered. Tests put a keyring of their own in
// its place.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::handoff::t3 {

template <class T> using KeyringResult = std::expected<T, std::string>;

inline constexpr std::string_view keyring_service = "app.varnel.Varnel.t3.host.v1";

// The name of one item. The account is made of hexadecimal digits (and a probe's suffix); the endpoint is a
// separate attribute, since the keyring's attributes are C strings that could not hold a separator byte.
struct ItemName {
    std::string account;
    std::string endpoint;
};

class Keyring {
public:
    virtual ~Keyring() = default;

    // The item's data; none when there is no item. A failure's text is the service's, for logs only.
    [[nodiscard]] virtual KeyringResult<std::optional<std::string>> get(const ItemName& name) const = 0;
    // Adds the item or replaces its data.
    [[nodiscard]] virtual KeyringResult<void> set(const ItemName& name, const std::string& data) const = 0;
    // Deletes the item; a missing item is no failure.
    [[nodiscard]] virtual KeyringResult<void> remove(const ItemName& name) const = 0;
};

// The Secret Service of the user's session.
std::shared_ptr<const Keyring> secret_service();

} // namespace varnel_server::handoff::t3
