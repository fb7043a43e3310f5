#include "platform/processes/process_name.hpp"

#include <sys/prctl.h>

namespace varnel_desktop::platform::processes {

void name_process() {
    // Threads started afterwards take the name over; a failure leaves the program's own name, which is fine.
    ::prctl(PR_SET_NAME, "Varnel", 0, 0, 0);
}

} // namespace varnel_desktop::platform::processes
