/*
 * Checks how a Config is built from environment variables, with a map standing in for the process
 * environment so that the outcome does not depend on the machine. The tests pass their variables
 * to read, which gives from_lookup a lookup over that map and a fixed home folder, and get back
 * either a Config or a ConfigError. Good results are compared field by field, bad ones through the
 * error's text or its list of variables. The last test covers the helpers that turn configured
 * counts into durations.
 */
#include "server/config.hpp"

#include <gtest/gtest.h>
#include <map>

using namespace varnel_server::config;

namespace {

// A name that is not in the map comes back as nullopt, while a name mapped to "" comes back as an
// empty string, so a test can tell an unset variable from an empty one. The lookup holds env by
// reference and must not be used once read has returned.
std::expected<Config, ConfigError> read(const std::map<std::string, std::string>& env) {
    return Config::from_lookup(
        [&](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional(it->second);
        },
        "/home/tester");
}

} // namespace

TEST(Config, EmptyEnvironmentGivesDefaults) {
    const auto config = read({});
    // Stops the test on failure, because reading a field through an expected that holds an error
    // is undefined behaviour.
    ASSERT_TRUE(config);
    EXPECT_EQ(config->port, 8787);
    EXPECT_EQ(config->host, "127.0.0.1");
    EXPECT_EQ(config->token, "");
    EXPECT_FALSE(config->trust_loopback);
    EXPECT_EQ(config->data_dir, "/home/tester/.local/share/varnel");
    EXPECT_EQ(config->stt_bin, "");
    EXPECT_EQ(config->audio_retention_days, 30u);
    EXPECT_EQ(config->destination, DestinationKind::none);
    EXPECT_EQ(config->echo_delay_ms, 0u);
    EXPECT_EQ(config->hermes_url, "http://127.0.0.1:8642");
    EXPECT_EQ(config->hermes_idle_timeout_s, 180u);
    EXPECT_EQ(config->hermes_timeout_s, 7200u);
    EXPECT_EQ(config->approval_timeout_s, 600u);
}

TEST(Config, GoodValues) {
    // Whitespace around the port, the flag, the destination, the URL and the token is dropped, but
    // VARNEL_DATA_DIR is taken as it stands, so a single space stays a folder name. Numbers may
    // carry a plus and leading zeros: "+007" gives 7.
    const auto config = read({{"VARNEL_PORT", " 8080 "},
                              {"VARNEL_TRUST_LOOPBACK", " true"},
                              {"VARNEL_DATA_DIR", " "},
                              {"VARNEL_AUDIO_RETENTION_DAYS", "0"},
                              {"VARNEL_DESTINATION", "no-agent\n"},
                              {"VARNEL_HERMES_URL", "  https://example.test:1/x "},
                              {"VARNEL_HERMES_TIMEOUT_S", "18446744073709551615"},
                              {"VARNEL_ECHO_DELAY_MS", "+007"},
                              {"VARNEL_TOKEN", "  secret\n"}});
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->port, 8080);
    EXPECT_TRUE(config->trust_loopback);
    EXPECT_EQ(config->data_dir, " ");
    EXPECT_EQ(config->audio_retention_days, 0u);
    EXPECT_EQ(config->destination, DestinationKind::no_agent);
    EXPECT_EQ(config->hermes_url, "https://example.test:1/x");
    // This is 2^64 - 1, the largest value the field has to hold.
    EXPECT_EQ(config->hermes_timeout_s, 18446744073709551615u);
    EXPECT_EQ(config->echo_delay_ms, 7u);
    EXPECT_EQ(config->token, "secret"); // trimmed, so the trimmed credential can match it
}

TEST(Config, TheDataFolderFollowsXdgDataHomeUnlessDataDirIsSet) {
    const auto xdg = read({{"XDG_DATA_HOME", "/xdg/data"}});
    ASSERT_TRUE(xdg);
    // XDG_DATA_HOME is a parent folder and gets "varnel" appended, whereas VARNEL_DATA_DIR is used
    // whole and wins when both are set.
    EXPECT_EQ(xdg->data_dir, "/xdg/data/varnel");
    const auto relative = read({{"XDG_DATA_HOME", "data"}});
    ASSERT_TRUE(relative);
    // A relative XDG_DATA_HOME is no error; it is passed over and the default under the home
    // folder applies.
    EXPECT_EQ(relative->data_dir, "/home/tester/.local/share/varnel");
    const auto set = read({{"XDG_DATA_HOME", "/xdg/data"}, {"VARNEL_DATA_DIR", "/srv/varnel"}});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->data_dir, "/srv/varnel");
}

TEST(Config, EveryBadVariableIsReportedInTableOrder) {
    // Two of the numbers sit one past a limit: 4294967296 is 2^32 and 18446744073709551616 is
    // 2^64. "HERMES" fails because the case of the word matters, and "1 0" because only outer
    // whitespace is dropped.
    const auto config = read({{"VARNEL_DESTINATION", "HERMES"},
                              {"VARNEL_PORT", "eighty"},
                              {"VARNEL_TRUST_LOOPBACK", ""},
                              {"VARNEL_DATA_DIR", ""},
                              {"VARNEL_AUDIO_RETENTION_DAYS", "4294967296"},
                              {"VARNEL_ECHO_DELAY_MS", "1.5"},
                              {"VARNEL_HERMES_URL", "not a url"},
                              {"VARNEL_HERMES_IDLE_TIMEOUT_S", "-1"},
                              {"VARNEL_HERMES_TIMEOUT_S", "18446744073709551616"},
                              {"VARNEL_APPROVAL_TIMEOUT_S", "1 0"}});
    ASSERT_FALSE(config);
    // One bad variable does not end the check, so a single failure lists all ten. The lookup only
    // answers by name, so this order comes from from_lookup and not from the map.
    EXPECT_EQ(config.error().text(),
              "invalid configuration:\n"
              "  VARNEL_PORT=\"eighty\": expected a port number (0 to 65535)\n"
              "  VARNEL_TRUST_LOOPBACK=\"\": expected true or false\n"
              "  VARNEL_DATA_DIR=\"\": expected a directory\n"
              "  VARNEL_AUDIO_RETENTION_DAYS=\"4294967296\": expected a number of days\n"
              "  VARNEL_DESTINATION=\"HERMES\": expected hermes, echo, none or no-agent\n"
              "  VARNEL_ECHO_DELAY_MS=\"1.5\": expected a number of milliseconds\n"
              "  VARNEL_HERMES_URL=\"not a url\": expected a URL\n"
              "  VARNEL_HERMES_IDLE_TIMEOUT_S=\"-1\": expected a number of seconds\n"
              "  VARNEL_HERMES_TIMEOUT_S=\"18446744073709551616\": expected a number of seconds\n"
              "  VARNEL_APPROVAL_TIMEOUT_S=\"1 0\": expected a number of seconds");
}

TEST(Config, PortForms) {
    struct Case {
        const char* value;
        std::optional<std::uint16_t> port;
    };
    // 65535 is the top of the 16-bit range and 65536 is one past it. One leading plus and leading
    // zeros are allowed; a minus, a second plus or a plus without digits is not.
    const Case cases[] = {{"8080", 8080},        {"+8080", 8080},         {"0", 0},
                          {"065535", 65535},     {"65536", std::nullopt}, {"-1", std::nullopt},
                          {"+", std::nullopt},   {"", std::nullopt},      {"80 80", std::nullopt},
                          {"++80", std::nullopt}};
    for (const auto& c : cases) {
        const auto config = read({{"VARNEL_PORT", c.value}});
        // A failed read becomes nullopt here, so accepted and refused values go through the same
        // comparison.
        EXPECT_EQ(config ? std::optional(config->port) : std::nullopt, c.port) << c.value;
    }
}

TEST(Config, ValuesAreEscapedInTheirLine) {
    const auto config = read({{"VARNEL_PORT", "8\"0\n\\"}, {"VARNEL_DESTINATION", "\xff"}});
    ASSERT_FALSE(config);
    // The raw value is five characters: 8, a quote, 0, a newline and a backslash. Escaping the
    // last four kinds of trouble keeps the variable on one line of the report, with its closing
    // quote unambiguous.
    EXPECT_EQ(config.error().vars.at(0).text(),
              "VARNEL_PORT=\"8\\\"0\\n\\\\\": expected a port number (0 to 65535)");
    // The byte 0xff cannot occur in UTF-8, so the stored value already holds the replacement
    // character in its place.
    EXPECT_EQ(config.error().vars.at(1).value, "\ufffd");
}

TEST(Config, DurationsSaturate) {
    using namespace std::chrono;
    EXPECT_EQ(saturating_seconds(180), seconds(180));
    // 2^64 - 1 does not fit a signed 64-bit count, and a plain conversion would turn it negative.
    // Signed 64-bit nanoseconds reach about 292 years, so a cap has room between that and the 99
    // years asked for here.
    EXPECT_GT(saturating_seconds(18446744073709551615u), hours(24 * 365 * 99));
    EXPECT_GT(saturating_millis(18446744073709551615u), hours(24 * 365 * 99));
    // Still representable in a steady clock's nanoseconds without wrapping.
    EXPECT_GT(duration_cast<nanoseconds>(saturating_seconds(18446744073709551615u)).count(), 0);
}
