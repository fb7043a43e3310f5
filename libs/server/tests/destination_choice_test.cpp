// The destination chosen at start, its one-line description and its key re-reader.

#include "server/destinations/choice.hpp"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

namespace {

using namespace varnel_server::destinations;
using varnel_server::config::DestinationKind;
using varnel_server::hermes::KeyFileError;

// Plays the key file: each call of the reader adds one to reads and returns the set answer, so a
// test can show whether the file was consulted.
struct KeyFile {
    // An empty string means that the file was read and held no key, which is a different outcome
    // from a KeyFileError.
    std::expected<std::string, KeyFileError> answer = std::string();
    int reads = 0;

    KeyReader reader() {
        // The reader keeps this object's address, so the KeyFile has to outlive it and stay where
        // it is.
        return [this] {
            ++reads;
            return answer;
        };
    }
};

// Only the kind and the key vary; the expected descriptions and the expected delay below depend on
// the fixed URL and the 3001 ms.
DestinationConfig configured(DestinationKind kind, std::string key = {}) {
    return DestinationConfig{.destination = kind,
                             .hermes_url = "http://127.0.0.1:8642",
                             .hermes_key = std::move(key),
                             .echo_delay_ms = 3001};
}

// Has static lifetime, so it outlasts the choices made inside the tests.
boost::asio::thread_pool pool(1);

} // namespace

TEST(DestinationChoice, EachWordGivesItsChoiceAndDescription) {
    struct Case {
        DestinationKind kind;
        std::string key;
        std::expected<std::string, KeyFileError> file;
        std::string description;
        bool has_destination;
        int key_reads;
    };
    // The file is read only for hermes without a configured key. The last row proves it: its
    // reader would fail, yet the choice succeeds with 0 reads.
    const std::vector<Case> cases{
        {DestinationKind::echo, "", "", "dispatching captures to the echo agent (VARNEL_DESTINATION=echo)",
         true, 0},
        {DestinationKind::none, "", "", "VARNEL_DESTINATION=none; captures stay local", false, 0},
        {DestinationKind::no_agent, "", "",
         "VARNEL_DESTINATION=no-agent; captures are saved until an agent is connected", false, 0},
        {DestinationKind::hermes, "", "",
         "no Hermes API key yet (VARNEL_HERMES_KEY or API_SERVER_KEY in ~/.hermes/.env)", false, 1},
        {DestinationKind::hermes, "", "from-file", "Hermes is at http://127.0.0.1:8642", true, 1},
        {DestinationKind::hermes, "configured", std::unexpected(KeyFileError{"never read"}),
         "Hermes is at http://127.0.0.1:8642", true, 0},
    };
    for (const auto& c : cases) {
        // A new KeyFile for each row starts the count of reads at 0.
        KeyFile file{c.file};
        const auto chosen = choose_destination(configured(c.kind, c.key), file.reader(), pool);
        ASSERT_TRUE(chosen) << c.description;
        EXPECT_EQ(chosen->description(), c.description);
        // Hermes without a key is a successful choice that has no destination, so callers have to
        // check the pointer even after a success.
        EXPECT_EQ(chosen->destination() != nullptr, c.has_destination) << c.description;
        EXPECT_EQ(file.reads, c.key_reads) << c.description;
    }
}

TEST(DestinationChoice, EchoTakesTheConfiguredDelay) {
    KeyFile file;
    const auto chosen = choose_destination(configured(DestinationKind::echo), file.reader(), pool);
    ASSERT_TRUE(chosen);
    // get_if gives null when another alternative is held, so the next check covers both the kind
    // of choice and the agent inside it.
    const auto* echo = std::get_if<Chosen::Echo>(&chosen->choice());
    ASSERT_TRUE(echo && echo->echo);
    EXPECT_EQ(echo->echo->delay(), std::chrono::milliseconds(3001));
    EXPECT_EQ(chosen->destination()->id(), "echo");
}

TEST(DestinationChoice, HermesNamesWhereItsKeyCameFrom) {
    struct Case {
        std::string key;
        std::string file;
        std::string source;
        bool has_key;
    };
    // The configured key goes first: with "k1" configured and "k2" in the file, the client gets
    // "k1". With neither, the choice is still Hermes but its hermes pointer is null.
    for (const auto& c :
         std::vector<Case>{{"k1", "k2", "API key from VARNEL_HERMES_KEY", true},
                           {"", "k2", "API key found in ~/.hermes/.env", true},
                           {"", "", "No API key: set API_SERVER_KEY in ~/.hermes/.env", false}}) {
        KeyFile file{c.file};
        const auto chosen =
            choose_destination(configured(DestinationKind::hermes, c.key), file.reader(), pool);
        ASSERT_TRUE(chosen);
        const auto& hermes = std::get<Chosen::Hermes>(chosen->choice());
        EXPECT_EQ(hermes.key_source, c.source);
        EXPECT_EQ(hermes.has_key, c.has_key);
        EXPECT_EQ(hermes.hermes != nullptr, c.has_key);
        if (hermes.hermes) {
            EXPECT_EQ(hermes.hermes->client()->key(), c.key.empty() ? c.file : c.key);
        }
        // choose_destination leaves this unset in each case; it takes hermes_key_read_again to
        // fill it in.
        EXPECT_FALSE(hermes.key_read_again);
    }
}

TEST(DestinationChoice, AKeyFileThatCannotBeReadIsTheChoicesFailure) {
    // An unreadable file is not treated like an empty one. The error makes choose_destination
    // itself fail, with the text passed on unchanged.
    KeyFile file{std::unexpected(KeyFileError{"/home/u/.hermes/.env: Permission denied"})};
    const auto chosen = choose_destination(configured(DestinationKind::hermes), file.reader(), pool);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().text(), "/home/u/.hermes/.env: Permission denied");
}

TEST(DestinationChoice, TheKeyIsReadAgainOnlyWhenItCanStillAppear) {
    KeyFile file;
    KeyFile later{std::string("new-key")};
    const auto from_file = choose_destination(configured(DestinationKind::hermes), file.reader(), pool);
    ASSERT_TRUE(from_file);
    // The first read found no key, so the returned choice carries the new reader. Attaching it
    // reads nothing yet.
    const auto again = from_file->hermes_key_read_again(later.reader());
    // This refers into again, which therefore has to be a named variable that lives as long as the
    // reference.
    const auto& hermes = std::get<Chosen::Hermes>(again.choice());
    ASSERT_TRUE(hermes.key_read_again);
    const auto key = (*hermes.key_read_again)();
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, "new-key");

    // A key from the configuration takes precedence over the file, so reading the file again could
    // change nothing and no reader is attached.
    const auto from_env = choose_destination(configured(DestinationKind::hermes, "set"), file.reader(), pool);
    ASSERT_TRUE(from_env);
    EXPECT_FALSE(
        std::get<Chosen::Hermes>(from_env->hermes_key_read_again(later.reader()).choice()).key_read_again);

    const auto echo = choose_destination(configured(DestinationKind::echo), file.reader(), pool);
    ASSERT_TRUE(echo);
    // For a choice other than Hermes the call hands back an equivalent choice and ignores the
    // reader.
    EXPECT_EQ(echo->hermes_key_read_again(later.reader()).description(), echo->description());
    // The single read is the explicit call above; none of the three hermes_key_read_again calls
    // made one.
    EXPECT_EQ(later.reads, 1);
}
