#include "view/model/thread/now.hpp"

#include <date/tz.h>
#include <exception>

namespace varnel_desktop::view::model::thread {

Now Now::system() {
    const date::time_zone* zone = nullptr;
    try {
        zone = date::current_zone();
    } catch (const std::exception&) {
        zone = nullptr; // no readable zone: times are shown in UTC
    }
    return {varnel::time::Clock::now(), zone, {}};
}

} // namespace varnel_desktop::view::model::thread
