/*
 * Checks how an agent's error text is judged to be a refusal for want of credit, and what the user
 * is then told. out_of_credit returns a value only when the text reads as such a refusal, and that
 * value carries a provider and a billing page when the text points to one. Its reply method then
 * words the message for a given destination. Two tests are tables of error texts, and the last
 * compares the wording.
 */
#include "server/credit/credit.hpp"

#include <gtest/gtest.h>

using varnel_server::credit::out_of_credit;
using varnel_server::credit::OutOfCredit;

TEST(OutOfCredit, RecognisesRefusalsForWantOfCredit) {
    struct Case {
        const char* error;
        bool refused;
    };
    // A 402 counts only after a word such as code, HTTP or status, so "402 Payment" is not enough.
    // Phrases match in either case, and "usage limit" has to be followed directly by "exceeded".
    const Case cases[] = {
        {"Your credit balance is too low to access the Anthropic API", true},
        {"error code: 402 - spend limit", true},
        {"HTTP 402", true},
        {"status=402", true},
        {"code: 4020", false}, // the number has to end there
        {"http 402x", false},
        {"PAYMENT REQUIRED", true},
        {"payment_required", true},
        {"insufficient credits", true},
        {"insufficient_credit", true},
        {"Insufficient_Quota", true},
        {"You exceeded your current quota, please check your plan", true},
        {"Quota exceeded. Check your plan and billing details.", true}, // Codex's own words
        {"Usage limit exceeded", true},
        {"usageLimitExceeded", true},
        {"the usage limit was not exceeded", false},
        {"the request timed out", false},
        {"402 Payment", false},
        {"code:     402", false}, // at most four characters between the word and the number
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(out_of_credit(c.error).has_value(), c.refused) << c.error;
    }
}

TEST(OutOfCredit, AttributesTheFirstProviderNamed) {
    struct Case {
        const char* error;
        std::optional<std::string> provider;
    };
    // A model name is enough to point to a provider, as gpt-4o does. A refusal that names nobody
    // still counts, with an empty provider.
    const Case cases[] = {
        {"OpenRouter: claude-3 needs more credits (HTTP 402)", "OpenRouter"}, // table order decides
        {"Claude says: credit balance too low", "Anthropic"},
        {"Credit balance is too low", "Anthropic"}, // the phrase itself is Anthropic's
        {"OpenAI: insufficient_quota", "OpenAI"},
        {"gpt-4o: HTTP 402", "OpenAI"},
        {"status 402", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto credit = out_of_credit(c.error);
        ASSERT_TRUE(credit) << c.error;
        EXPECT_EQ(credit->provider, c.provider) << c.error;
        // The page and the provider come together or not at all.
        EXPECT_EQ(credit->billing_page.has_value(), c.provider.has_value()) << c.error;
        if (credit->billing_page) {
            // The page carries no scheme, which is the form the reply prints after "Top up at".
            EXPECT_EQ(credit->billing_page->find("://"), std::string::npos) << *credit->billing_page;
        }
    }
}

TEST(OutOfCredit, ReplyNamesProviderAgentAndTopUp) {
    // Without a provider the reply falls back to general wording and leaves out the top-up
    // sentence.
    const OutOfCredit unknown = *out_of_credit("Payment Required");
    EXPECT_EQ(unknown.reply("codex"),
              "Saved, will send when the provider has credit. The agent's provider is out of credit, so this "
              "message is waiting on the computer and goes to codex by itself once there's credit again.");

    const OutOfCredit known{"OpenRouter", "openrouter.ai/settings/credits"};
    EXPECT_EQ(known.reply("hermes"),
              "Saved, will send when OpenRouter has credit. OpenRouter is out of credit, so this message is "
              "waiting on the computer and goes to Hermes by itself once there's credit again. Top up at "
              "openrouter.ai/settings/credits.");

    struct Case {
        const char* destination;
        const char* agent;
    };
    // An empty destination still needs a noun in the sentence, and a name without a display form,
    // such as "claude", is printed as given.
    for (const Case c : {Case{"", "the agent"}, Case{"echo", "Echo"}, Case{"claude", "claude"}}) {
        EXPECT_NE(unknown.reply(c.destination).find(std::string("goes to ") + c.agent + " by itself"),
                  std::string::npos)
            << c.destination;
    }
}
