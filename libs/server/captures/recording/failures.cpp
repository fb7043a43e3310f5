/*
 * Marks captures failed in the store and keeps the usage counts in step. fail_if_unfinished checks
 * the status first and leaves the rest to record_failure, which always writes a log line, even
 * when the store refuses.
 */
#include "server/captures/recording/failures.hpp"

#include "server/captures/log.hpp"

#include <fmt/format.h>

namespace varnel_server::captures::recording {

void record_failure(store::Store& store, std::string_view id, std::string_view reason) {
    // The steps share one lambda so that the first store error skips the rest and is logged once
    // below. Marking comes first: a failure that was not stored is not counted, nor is one whose
    // row is gone.
    auto counted = [&]() -> store::Result<void> {
        if (auto failed = store.fail(id, reason); !failed) {
            return failed;
        }
        auto row = store.get(id);
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            return {};
        }
        if (auto count = store.count(wire::UsageMetric::transcription_failures, "", 1); !count) {
            return count;
        }
        auto capture = store.count_capture(id);
        if (!capture) {
            return std::unexpected(std::move(capture.error()));
        }
        return {};
    }();
    log_capture(id, fmt::format("failed: {}", reason));
    if (!counted) {
        log_failure(id, "failure not stored", counted.error().text());
    }
}

void fail_if_unfinished(store::Store& store, std::string_view id, std::string_view reason) {
    auto row = store.get(id);
    if (!row) {
        log_failure(id, "not marked failed", row.error().text());
        return;
    }
    if (*row && (*row)->status == wire::CaptureStatus::finalizing) {
        record_failure(store, id, reason);
    }
}

} // namespace varnel_server::captures::recording
