/*
 * Puts a connection's name before the project's whenever one is set, even an empty one.
 */
#include "api-records/handoff.hpp"

namespace varnel_api_records::handoff {

std::string display_name(const Project& project) {
    if (!project.connection_name) {
        return project.name;
    }
    return *project.connection_name + " \u00b7 " + project.name;
}

} // namespace varnel_api_records::handoff
