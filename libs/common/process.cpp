#include "common/process.hpp"

namespace varnel::process {

void ignore_sigpipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace varnel::process
