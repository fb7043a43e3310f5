#include "server/worker_interfaces.hpp"

namespace varnel_server::traits {

// Out of line, so that each interface's vtable lives in one object file.
Run::~Run() = default;
Approver::~Approver() = default;
SttSession::~SttSession() = default;
Stt::~Stt() = default;
TitleMaker::~TitleMaker() = default;
Cleaner::~Cleaner() = default;
Destination::~Destination() = default;

} // namespace varnel_server::traits
