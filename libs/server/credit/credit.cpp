/*
 * Recognises an agent's error text as a refusal for lack of credit and words the reply for the
 * waiting capture. out_of_credit first tests the text against one pattern, and a match is then
 * searched for key words that tell which provider refused. The resulting OutOfCredit carries the
 * provider's name and billing page, or neither, and its reply fills the gaps with general wording.
 */
#include "server/credit/credit.hpp"

#include "common/regex.hpp"

#include <array>
#include <fmt/format.h>

namespace varnel_server::credit {
namespace {

// Compiled on first use and shared afterwards. A bare 402 is not enough: "status: 402" matches,
// while "took 402 ms" does not, because the number must closely follow http, status or code.
const varnel::regex::Regex& out_of_credit_pattern() {
    static const auto pattern = varnel::regex::Regex::constant(
        R"((?i)credit balance|insufficient[_ ]quota|insufficient[_ ]credits?|exceeded your current quota|)"
        R"(quota exceeded|usage[_ ]?limit[_ ]?exceeded|payment[_ ]required|(?:http|status|code)\W{0,4}402\b)");
    return pattern;
}

struct Provider {
    std::string_view name;
    std::string_view billing_page;
    std::array<std::string_view, 4> key_words; // empty entries are unused
};

// Checked in this order: an error that names two providers goes to the first of them.
constexpr std::array providers{
    Provider{"OpenRouter", "openrouter.ai/settings/credits", {"openrouter"}},
    Provider{
        "Anthropic", "console.anthropic.com/settings/billing", {"anthropic", "claude", "credit balance"}},
    Provider{"OpenAI",
             "platform.openai.com/settings/organization/billing",
             {"openai", "gpt", "insufficient_quota", "exceeded your current quota"}},
};

// The key words are ASCII, so folding ASCII letters finds them as well as full case folding would.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// May return a view of its argument, so the result must not outlive the id passed in.
std::string_view agent_name(std::string_view destination_id) {
    if (destination_id.empty()) {
        return "the agent";
    }
    if (destination_id == "echo") {
        return "Echo";
    }
    if (destination_id == "hermes") {
        return "Hermes";
    }
    return destination_id;
}

} // namespace

std::optional<OutOfCredit> out_of_credit(std::string_view error) {
    if (!out_of_credit_pattern().is_match(error)) {
        return std::nullopt;
    }
    const std::string lower = ascii_lower(error);
    for (const Provider& provider : providers) {
        for (const std::string_view word : provider.key_words) {
            // The empty check matters: find locates an empty word in any text, so the unused
            // entries of the first provider would claim every error.
            if (!word.empty() && lower.find(word) != std::string::npos) {
                return OutOfCredit{std::string(provider.name), std::string(provider.billing_page)};
            }
        }
    }
    // Still a refusal for credit, just with no known provider, which callers must tell apart from
    // nullopt.
    return OutOfCredit{};
}

std::string OutOfCredit::reply(std::string_view destination_id) const {
    const std::string top_up = billing_page ? fmt::format(" Top up at {}.", *billing_page) : std::string();
    return fmt::format(
        "Saved, will send when {} has credit. {} is out of credit, so this message is waiting on "
        "the computer and goes to {} by itself once there's credit again.{}",
        provider.value_or("the provider"), provider.value_or("The agent's provider"),
        agent_name(destination_id), top_up);
}

} // namespace varnel_server::credit
