#pragma once
// A store result as a pipeline result: a store failure becomes the pipeline error that carries it.

#include "server/captures/error.hpp"
#include "server/store/store.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

namespace varnel_server::captures {

template <typename T> [[nodiscard]] Result<T> stored(store::Result<T> result) {
    if (!result) {
        return std::unexpected(Error::store(std::move(result.error())));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// The stored capture; "unknown capture" when it is not there.
[[nodiscard]] inline Result<wire::Capture> read_capture(store::Store& store, std::string_view id) {
    auto capture = stored(store.get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    return std::move(**capture);
}

} // namespace varnel_server::captures
