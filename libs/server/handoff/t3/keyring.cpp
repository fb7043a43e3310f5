/*
 * Keeps keyring items through libsecret's blocking calls. Each operation first refuses a name
 * holding a NUL, then passes the same schema and the same three attributes, so what one call
 * stores the others can find again. Failures arrive as a GError and leave as text. The
 * implementation holds no state of its own, so one shared instance serves the whole process.
 */
#include "server/handoff/t3/keyring.hpp"

#include "secret-service/owned.hpp"

#include <libsecret/secret.h>

namespace varnel_server::handoff::t3 {
namespace {

// The attribute names must match those passed in the calls below. With SECRET_SCHEMA_NONE the
// schema's name takes part in matching too, so changing it would leave items already stored
// unfound. The zeroed remainder of the array ends the attribute list.
SecretSchema t3_host_schema() {
    SecretSchema schema{};
    schema.name = "app.varnel.Varnel.T3Host";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[2] = {"endpoint", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

const SecretSchema schema = t3_host_schema();

constexpr const char* item_label = "Varnel T3 connection";

// A NUL inside an attribute would end it early and name another item.
bool holds_nul(const ItemName& name) {
    return name.account.find('\0') != std::string::npos || name.endpoint.find('\0') != std::string::npos;
}

class SecretService final : public Keyring {
public:
    KeyringResult<std::optional<std::string>> get(const ItemName& name) const override {
        if (holds_nul(name)) {
            return std::unexpected("keyring: an attribute holds a NUL character");
        }
        GError* error = nullptr;
        // The attributes travel as name and value pairs in a variable argument list, which the
        // last nullptr ends. Passing keyring_service.data() works because it views a string
        // literal, which ends in a NUL.
        const varnel_secret_service::SecretValuePtr value(secret_password_lookup_binary_sync(
            &schema, nullptr, &error, "service", keyring_service.data(), "account", name.account.c_str(),
            "endpoint", name.endpoint.c_str(), nullptr));
        // A null value means either a failure or no such item, so the error has to be looked at
        // first.
        if (error != nullptr) {
            return std::unexpected(varnel_secret_service::failure(error));
        }
        if (!value) {
            return std::optional<std::string>();
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(bytes, length));
    }

    KeyringResult<void> set(const ItemName& name, const std::string& data) const override {
        if (holds_nul(name)) {
            return std::unexpected("keyring: an attribute holds a NUL character");
        }
        // The explicit length lets the data hold NUL bytes; libsecret makes its own copy of it.
        const varnel_secret_service::SecretValuePtr value(
            secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream"));
        GError* error = nullptr;
        const gboolean stored = secret_password_store_binary_sync(
            &schema, SECRET_COLLECTION_DEFAULT, item_label, value.get(), nullptr, &error, "service",
            keyring_service.data(), "account", name.account.c_str(), "endpoint", name.endpoint.c_str(),
            nullptr);
        if (error != nullptr || stored == FALSE) {
            return std::unexpected(varnel_secret_service::failure(error));
        }
        return {};
    }

    KeyringResult<void> remove(const ItemName& name) const override {
        if (holds_nul(name)) {
            return std::unexpected("keyring: an attribute holds a NUL character");
        }
        GError* error = nullptr;
        // FALSE without an error: there was no such item.
        secret_password_clear_sync(&schema, nullptr, &error, "service", keyring_service.data(), "account",
                                   name.account.c_str(), "endpoint", name.endpoint.c_str(), nullptr);
        if (error != nullptr) {
            return std::unexpected(varnel_secret_service::failure(error));
        }
        return {};
    }
};

} // namespace

std::shared_ptr<const Keyring> secret_service() {
    // Built on the first call, and by one thread only even when several arrive together.
    static const auto service = std::make_shared<const SecretService>();
    return service;
}

} // namespace varnel_server::handoff::t3
