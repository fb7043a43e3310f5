/*
 * Keeps items in the Secret Service through libsecret's blocking calls. Each public method first
 * makes the account name a C string with attribute(), then works through lookup, store and clear.
 * lookup and clear take the service as an argument because they serve both the current and the
 * earlier one; store writes only to the current one. Where data is written, the order is write,
 * read back, compare, and only then clear the earlier item, so a failure on the way leaves the
 * earlier item in place.
 */
#include "account/keychain.hpp"

#include "secret-service/owned.hpp"

#include <libsecret/secret.h>
#include <memory>

namespace varnel_desktop::account::store {
namespace {

// Items are matched by service and account alone, whoever wrote them (as `secret-tool` does).
SecretSchema relay_account_schema() {
    // The empty braces matter: libsecret ends the attribute list at the first entry with a null
    // name, and the unused entries have to be zero for that.
    SecretSchema schema{};
    schema.name = "app.varnel.Varnel.relay-account";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

const SecretSchema schema = relay_account_schema();

constexpr const char* item_label = "Varnel relay account";

// The attributes are C strings: an account name with a NUL in it would name another item.
[[nodiscard]] Result<std::string> attribute(std::string_view account) {
    if (account.find('\0') != std::string_view::npos) {
        return std::unexpected("keyring: the account name holds a NUL character");
    }
    return std::string(account);
}

[[nodiscard]] Result<std::optional<std::string>> lookup(std::string_view service,
                                                        const std::string& account) {
    GError* error = nullptr;
    // A string_view need not end in a NUL, which the C call relies on, hence the copy.
    const std::string service_text(service);
    // The attributes are variadic name and value pairs of C strings, and the closing nullptr ends
    // them; without it the call would read on past its arguments. The smart pointer owns the value
    // returned.
    const varnel_secret_service::SecretValuePtr value(secret_password_lookup_binary_sync(
        &schema, nullptr, &error, "service", service_text.c_str(), "account", account.c_str(), nullptr));
    // A null value means either a failure or no item, so the error has to be looked at first;
    // otherwise a failed lookup would pass for a missing item.
    if (error != nullptr) {
        return std::unexpected(varnel_secret_service::failure(error));
    }
    if (!value) {
        return std::optional<std::string>();
    }
    gsize length = 0;
    // The bytes belong to `value` and are copied out while it lives. The explicit length keeps any
    // NUL bytes in the data; 4096 bytes pass, 4097 are refused.
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (length > max_item_bytes) {
        return std::unexpected("the keyring item is too large");
    }
    return std::optional<std::string>(std::string(bytes, length));
}

[[nodiscard]] Result<void> store(const std::string& account, std::string_view data) {
    const varnel_secret_service::SecretValuePtr value(
        secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
    GError* error = nullptr;
    // An item with the same attributes is replaced, not doubled. keychain_service.data() can serve
    // as a C string only because the constant views a whole string literal.
    const gboolean stored = secret_password_store_binary_sync(
        &schema, SECRET_COLLECTION_DEFAULT, item_label, value.get(), nullptr, &error, "service",
        keychain_service.data(), "account", account.c_str(), nullptr);
    if (error != nullptr || stored == FALSE) {
        return std::unexpected(varnel_secret_service::failure(error));
    }
    return {};
}

[[nodiscard]] Result<void> clear(std::string_view service, const std::string& account) {
    GError* error = nullptr;
    const std::string service_text(service);
    // FALSE without an error: there was no such item.
    secret_password_clear_sync(&schema, nullptr, &error, "service", service_text.c_str(), "account",
                               account.c_str(), nullptr);
    if (error != nullptr) {
        return std::unexpected(varnel_secret_service::failure(error));
    }
    return {};
}

// Has no fields of its own; everything it knows is in the Secret Service, so one shared const
// object serves all callers.
class SecretService final : public Keychain {
public:
    Result<std::optional<std::string>> get(std::string_view account) const override {
        const auto name = attribute(account);
        if (!name) {
            return std::unexpected(name.error());
        }
        auto found = lookup(keychain_service, *name);
        // A failure and a hit both end here. Only a lookup that worked and found nothing goes on
        // to the earlier service, so a failure is not hidden by older data.
        if (!found || *found) {
            return found;
        }
        auto earlier = lookup(earlier_keychain_service, *name);
        if (earlier && *earlier) {
            move_earlier(*name, **earlier);
        }
        // The result of the move does not matter here: the data was already read. A failed second
        // lookup is passed on as a failure, not as a missing item.
        return earlier;
    }

    Result<void> set(std::string_view account, std::string_view data) const override {
        const auto name = attribute(account);
        if (!name) {
            return std::unexpected(name.error());
        }
        if (auto stored = store(*name, data); !stored) {
            return stored;
        }
        // The store call's success is not taken as proof: the item must read back with the same
        // bytes before the earlier one is cleared.
        const auto kept = lookup(keychain_service, *name);
        if (!kept) {
            return std::unexpected(kept.error());
        }
        if (!*kept || **kept != data) {
            return std::unexpected("the keyring didn't keep it");
        }
        // An earlier build's item would only hold older data; one left behind is never read again.
        [[maybe_unused]] const auto cleared = clear(earlier_keychain_service, *name);
        return {};
    }

    Result<void> remove(std::string_view account) const override {
        const auto name = attribute(account);
        if (!name) {
            return std::unexpected(name.error());
        }
        if (auto cleared = clear(keychain_service, *name); !cleared) {
            return cleared;
        }
        // Unlike in set, a failure here is passed on: with the current item gone, the next get
        // would find the earlier one and bring it back.
        return clear(earlier_keychain_service, *name);
    }

private:
    // The earlier item goes only once this build's holds the same data: a failed move loses nothing.
    static void move_earlier(const std::string& account, const std::string& data) {
        if (!store(account, data)) {
            return;
        }
        const auto kept = lookup(keychain_service, account);
        if (kept && *kept && **kept == data) {
            [[maybe_unused]] const auto cleared = clear(earlier_keychain_service, account);
        }
    }
};

} // namespace

const Keychain& secret_service() {
    // Built on the first call, which C++ makes thread-safe, and alive until the program ends, so
    // callers may keep the reference.
    static const SecretService service;
    return service;
}

} // namespace varnel_desktop::account::store
