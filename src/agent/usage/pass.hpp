#pragma once
// One pass of the usage thread: when the user shares usage and the computer is signed in to the service's
// relay, the local server's daily counts of the finished UTC days not yet accepted (at most the seven before
// today) go to the account server, and `usage.json` remembers yesterday as sent.
//
//     const usage::Pass pass(agent::usage_sources());   // the system's (agent/usage_sources.hpp)
//     pass.run_once();      // blocks on the local server and the account server, 30 s each at most
//
// Steps: the state file; the preferences afresh; today in UTC. Nothing more, and no log line, when yesterday
// is sent already, usage isn't shared or there is no target (target.hpp). Else the local server proves its
// identity, `GET {server}/usage?since={first day}` (the token only when one was proven) gives the counts, of
// which only `days` is used, and `POST {account server}/api/mac/usage` with the account token carries
// {"client": the client text, "days": those days}. Days the local server gives for today or later are left
// out: only a day that is over is ever sent. Accepted, the file says yesterday (a failed write is not
// reported: the next day's pass sends the same days again) and the log says "usage: sent the daily summary";
// refused, the log says "usage: couldn't send the daily summary: " with "varnel-server: …" or
// "account server: …" and the file stays as it was.

#include "agent/usage/state.hpp"
#include "agent/usage/target.hpp"
#include "prefs/prefs.hpp"
#include "relay/config.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::agent::usage {

struct Sources {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<prefs::Prefs()> load_prefs;
    // The relay configuration of the preferences, with the account's token from the keychain.
    std::function<relay::Config(const prefs::Prefs&)> config_of;
    AccountServerOf account_server_of;
    // `usage.json`; none when the app folder can't be found.
    std::function<std::optional<std::filesystem::path>()> state_file;
    std::function<std::string()> client_text;
    std::function<void(std::string_view line)> log;
};

enum class Outcome {
    skipped, // nothing was due, wanted or possible
    sent,
    failed,
};

class Pass {
public:
    explicit Pass(Sources sources);

    Outcome run_once() const;

private:
    Sources sources_;
};

} // namespace varnel_desktop::agent::usage
