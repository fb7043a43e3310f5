#pragma once
// Telling an agent's refusal of the request itself from its being unable to take anything just now. A
// capture that waited for its agent goes on waiting only in the second case; a refusal would come again
// on every retry, so it is shown as the failure it is.

#include <string_view>

namespace varnel_server::captures::turns {

// True when the failure text carries an HTTP status of the 4xx class that says the request itself was
// refused: not 402 (credit), 408 (time-out) or 429 (too many requests), which pass.
bool refused_by_agent(std::string_view error);

} // namespace varnel_server::captures::turns
