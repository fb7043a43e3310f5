#pragma once
// A store result as a pipeline result: a store failure becomes the pipeline error that carries it.

#include "server/captures/error.hpp"
#include "server/store/store.hpp"

#include <type_traits>
#include <utility>

namespace varnel_server::captures {

template <typename T> Result<T> stored(store::Result<T> result) {
    if (!result) {
        return std::unexpected(Error::store(std::move(result.error())));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

} // namespace varnel_server::captures
