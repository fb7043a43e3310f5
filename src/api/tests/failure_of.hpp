#pragma once
// The error text of a result, or the empty text when it succeeded.

#include <expected>
#include <string>

namespace api_test {

template <class T> std::string failure_of(const std::expected<T, std::string>& result) {
    return result ? std::string() : result.error();
}

} // namespace api_test
