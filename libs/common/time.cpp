#include "common/time.hpp"

#include <ctime>
#include <fmt/format.h>

namespace varnel::time {
namespace {

std::tm utc_fields(std::time_t seconds) {
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    return fields;
}

} // namespace

std::string iso(Clock::time_point when) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto millis = (since_epoch - seconds).count();
    const std::tm f = utc_fields(static_cast<std::time_t>(seconds.count()));
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", f.tm_year + 1900, f.tm_mon + 1,
                       f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, millis);
}

std::string now_iso() {
    return iso(Clock::now());
}

std::string day(Clock::time_point when) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch());
    const std::tm f = utc_fields(static_cast<std::time_t>(seconds.count()));
    return fmt::format("{:04}-{:02}-{:02}", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
}

std::string today() {
    return day(Clock::now());
}

} // namespace varnel::time
