#pragma once
// What the real `claude` (Claude Code 2.1.349) and `codex` (Codex 0.177.3) print in the cases that matter
// to the local agents, as pieces of the fakes' scenario (tests/support/agents). Shapes taken from the real
// programs run against a fake model API (scripts/test-real-agents); only the keys around those that are read
// are trimmed.

#include <nlohmann/json.hpp>
#include <string>

namespace varnel_test::real {

// `claude auth status --json` when signed out: the status on standard output, and exit status 1.
nlohmann::ordered_json claude_signed_out();
// `claude auth status --json` signed in through an API key.
nlohmann::ordered_json claude_signed_in();
// A `claude -p --output-format json` turn that answered.
nlohmann::ordered_json claude_answer(const std::string& session, const std::string& result);

// The Codex ones are the fake's entry for one method: every call of it plays the same script.

// "account/read" for a provider signed in through its own key: no account, and none needed.
nlohmann::ordered_json codex_key_account();
// "thread/start" or "thread/resume" of this thread, with the thread's notification after the answer.
nlohmann::ordered_json codex_thread(const std::string& thread, const std::string& model = "gpt-fake");
// "thread/resume" of a thread that Codex does not have.
nlohmann::ordered_json codex_lost_thread(const std::string& thread);
// A "turn/start" that runs a command: the turn's answer, then its notifications, among them a commentary
// message, the command and the final answer message, each streamed in two pieces.
nlohmann::ordered_json codex_tool_turn(const std::string& thread, const std::string& commentary,
                                       const std::string& command, const std::string& answer);
// A "turn/start" of a plain answer, streamed in two pieces.
nlohmann::ordered_json codex_answer_turn(const std::string& thread, const std::string& answer);
// A "turn/start" that the provider refused for want of quota.
nlohmann::ordered_json codex_quota_turn(const std::string& thread);

} // namespace varnel_test::real
