#include "agent/usage/usage.hpp"

#include <thread>

namespace varnel_desktop::agent::usage {

void run(const Pass& pass, Schedule schedule) {
    std::this_thread::sleep_for(schedule.first_wait);
    for (;;) {
        pass.run_once(); // a pass logs what became of it
        std::this_thread::sleep_for(schedule.between);
    }
}

} // namespace varnel_desktop::agent::usage
