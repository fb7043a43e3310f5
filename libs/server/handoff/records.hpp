#pragma once
// The handoff records under the names the server's code uses; they are described once, with the desktop's
// readers, in libs/api-records. Also the failure of a launch, which is no JSON record.

#include "api-records/handoff.hpp"

#include <string>

namespace varnel_server::handoff {

using varnel_api_records::handoff::Attempt;
using varnel_api_records::handoff::display_name;
using varnel_api_records::handoff::Identity;
using varnel_api_records::handoff::InteractionMode;
using varnel_api_records::handoff::Project;
using varnel_api_records::handoff::Receipt;
using varnel_api_records::handoff::Request;

// Why a launch failed. `uncertain` is true whenever the request may already have reached the coding app, so
// that whether the task exists is unknown: the saved attempt must then be kept, and nothing may be sent that
// could make a second task.
struct LaunchError {
    bool uncertain = false;
    std::string message; // one sentence for the user

    bool operator==(const LaunchError&) const = default;
};

} // namespace varnel_server::handoff
