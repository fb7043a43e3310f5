/*
 * Defines creation, copying and comparison of the kept JSON tree here, where its full type is
 * included, since destroying or copying it needs more than a declaration.
 */
#include "prefs/other_keys.hpp"

#include <nlohmann/json.hpp>

namespace varnel_desktop::prefs {

OtherKeys::OtherKeys() : keys_(std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::object())) {}

OtherKeys::OtherKeys(const OtherKeys& other)
    : keys_(std::make_unique<nlohmann::ordered_json>(*other.keys_)) {}

OtherKeys& OtherKeys::operator=(const OtherKeys& other) {
    if (this != &other) {
        *keys_ = *other.keys_;
    }
    return *this;
}

OtherKeys::~OtherKeys() = default;

// Compares the trees, not the pointers; key order counts.
bool operator==(const OtherKeys& a, const OtherKeys& b) {
    return *a.keys_ == *b.keys_;
}

} // namespace varnel_desktop::prefs
