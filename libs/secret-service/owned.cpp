/*
 * Frees a GError while turning it into text: ownership is taken first, and a null error reads
 * "unknown failure".
 */
#include "secret-service/owned.hpp"

namespace varnel_secret_service {
namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

} // namespace

std::string failure(GError* raw) {
    const std::unique_ptr<GError, ErrorFree> error(raw);
    return std::string("keyring: ") + (error && error->message ? error->message : "unknown failure");
}

} // namespace varnel_secret_service
