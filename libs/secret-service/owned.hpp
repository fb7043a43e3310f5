#pragma once
// What libsecret hands back, owned: its errors and secret values are freed with their own functions, and a
// failure reads as one line for the log or the caller's message. The server's and the desktop's credential
// stores both talk to the Secret Service through these.
//
//     GError* error = nullptr;
//     const SecretValuePtr value(secret_password_lookup_binary_sync(&schema, nullptr, &error, …));
//     if (error != nullptr) return std::unexpected(failure(error)); // "keyring: …", the error freed

#include <libsecret/secret.h>
#include <memory>
#include <string>

namespace varnel_secret_service {

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// "keyring: " and the error's message; takes the error and frees it.
[[nodiscard]] std::string failure(GError* error);

} // namespace varnel_secret_service
