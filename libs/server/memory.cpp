#include "server/memory.hpp"

#include <malloc.h>

namespace varnel_server {
namespace {

// The C library's own starting size; setting it keeps it from moving.
constexpr int large_buffer_bytes = 128 * 1024;

} // namespace

void give_large_buffers_back() {
    ::mallopt(M_MMAP_THRESHOLD, large_buffer_bytes);
}

} // namespace varnel_server
