#pragma once
// The error text of a result, or the empty text when it succeeded; and a client failure as gtest shows it.

#include "api/failure.hpp"

#include <expected>
#include <ostream>
#include <string>

namespace api_test {

template <class T> std::string failure_of(const std::expected<T, std::string>& result) {
    return result ? std::string() : result.error();
}

template <class T> std::string failure_of(const std::expected<T, varnel_desktop::api::Failure>& result) {
    return result ? std::string() : result.error().text;
}

} // namespace api_test

namespace varnel_desktop::api {

// Found by argument lookup, so that a failure streams into a test's message as its text.
inline std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    return out << failure.text << " (kind " << static_cast<int>(failure.kind) << ", status " << failure.status
               << ")";
}

} // namespace varnel_desktop::api
