#pragma once
// The "now" times are shown for: the instant, the time zone and the locale.

#include "common/time.hpp"

#include <string>

namespace date {
class time_zone;
}

namespace varnel_desktop::view::model::thread {

struct Now {
    varnel::time::Clock::time_point at{};
    // The zone local times are shown in; none shows them in UTC.
    const date::time_zone* zone = nullptr;
    // The locale times are written in ("en_US", "de_DE", …); empty is ICU's default, which follows the
    // environment's locale.
    std::string locale{};

    // The system clock and the system's time zone (UTC when it has none that can be read), in ICU's default
    // locale.
    static Now system();
};

} // namespace varnel_desktop::view::model::thread
