/*
 * Holds usage counts nested by day and describes their JSON form. A response lists days and a day
 * lists counts; each `layout_of` overload ties keys to members, and the writer follows those
 * descriptions down through the nested lists.
 */
#pragma once
// The usage counts of each day.

#include "api-records/layout.hpp"
#include "api-records/words.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace varnel_api_records {

struct UsageCount {
    UsageMetric metric = UsageMetric::recordings;
    std::string key{};
    std::int64_t count = 0;

    bool operator==(const UsageCount&) const = default;
};

struct UsageDay {
    std::string day{};
    std::vector<UsageCount> counts{};

    bool operator==(const UsageDay&) const = default;
};

struct UsageResponse {
    std::vector<UsageDay> days{};
};

// The unnamed pointer serves only to select the overload by type. Entry order is the written key
// order: metric, key, count.
constexpr auto layout_of(const UsageCount*) {
    using C = UsageCount;
    return layout<C>("struct UsageCount", field("metric", &C::metric), field("key", &C::key),
                     field("count", &C::count));
}

constexpr auto layout_of(const UsageDay*) {
    return layout<UsageDay>("struct UsageDay", field("day", &UsageDay::day),
                            field("counts", &UsageDay::counts));
}

constexpr auto layout_of(const UsageResponse*) {
    return layout<UsageResponse>("struct UsageResponse", field("days", &UsageResponse::days));
}

} // namespace varnel_api_records
