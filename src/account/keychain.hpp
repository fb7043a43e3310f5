#pragma once
// The platform keychain of the relay account: the Secret Service (GNOME Keyring, KeePassXC, …) through
// libsecret. One item per account name, found by the attributes `service` ("app.varnel.Varnel.relay-account")
// and `account`, in the default collection; the Secret Service keeps items on this computer, nothing syncs
// them. Items that earlier builds wrote under `service` "mac.varnel.relay-account" are still found: the first
// read moves such an item to this build's service, and writing or deleting an item takes the earlier one
// away too. Every call blocks until the service has answered: never call it on the UI thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::account::store {

template <class T> using Result = std::expected<T, std::string>;

inline constexpr std::string_view keychain_service = "app.varnel.Varnel.relay-account";
inline constexpr std::string_view earlier_keychain_service = "mac.varnel.relay-account";
// The longest item data read; a longer item is refused.
inline constexpr std::size_t max_item_bytes = 4096;

// The three calls the credential store makes, so that tests can count them.
class Keychain {
public:
    virtual ~Keychain() = default;

    // The item's data; none when there is no item. Fails with "Keychain: {the service's text}" or "the
    // Keychain item is too large". An item found only under the earlier service is moved (when the move
    // fails it stays where it is, and its data is given all the same).
    [[nodiscard]] virtual Result<std::optional<std::string>> get(std::string_view account) const = 0;
    // Adds the item or replaces its data, then reads it back: fails with "the Keychain didn't keep it" when
    // it finds no item or other data, or with the failure of either step.
    [[nodiscard]] virtual Result<void> set(std::string_view account, std::string_view data) const = 0;
    // Deletes the item; a missing item is no failure.
    [[nodiscard]] virtual Result<void> remove(std::string_view account) const = 0;
};

// The Secret Service of the user's session.
const Keychain& secret_service();

} // namespace varnel_desktop::account::store
