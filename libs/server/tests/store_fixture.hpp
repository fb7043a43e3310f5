#pragma once
// A store on a fresh data directory, with shortcuts to put rows in and read single values back.

#include "server/store/query.hpp"
#include "server/store/store.hpp"
#include "tests/support/server_process.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>

namespace store_test {

namespace store = varnel_server::store;
namespace wire = varnel_server::wire;

// The n-th test id, in the form of a capture id.
inline std::string uuid(int n) {
    return fmt::format("00000000-0000-4000-8000-{:012}", n);
}

class StoreTest : public ::testing::Test {
protected:
    StoreTest() : data(dir.path() / "data"), db(open()) {}

    store::Store open() {
        auto opened = store::Store::open(data);
        if (!opened) {
            throw std::runtime_error(opened.error().text());
        }
        // Tests need no durability against power loss, and syncing every commit makes them slow.
        (void)opened->database().execute("PRAGMA synchronous = OFF");
        return std::move(*opened);
    }

    // Runs our own SQL with its parameters; fails the test when it does not run.
    template <typename... Values> void sql(std::string_view statement, const Values&... values) {
        auto done = store::run(db.database(), statement, values...);
        ASSERT_TRUE(done) << statement << ": " << done.error().text();
    }

    // The first column of the first row as text (NULL as "NULL").
    template <typename... Values> std::string value(std::string_view query, const Values&... values) {
        auto statement = store::prepared(db.database(), query, values...);
        if (!statement) {
            return "error: " + statement.error().text();
        }
        auto row = statement->step();
        if (!row || !*row) {
            return "no row";
        }
        return statement->is_null(0) ? "NULL" : statement->text_lossy(0);
    }

    // A capture as a device would make it, with a transcript when one is given.
    void capture(int n, std::string_view started_at, std::optional<std::string> transcript = std::nullopt,
                 std::optional<int> thread = std::nullopt) {
        const auto made = db.create(uuid(n), "watch", started_at,
                                    thread ? std::optional(uuid(*thread)) : std::nullopt, false);
        ASSERT_TRUE(made) << made.error().text();
        if (transcript) {
            ASSERT_TRUE(db.finish(uuid(n), *transcript));
        }
    }

    wire::Capture get(int n) {
        auto found = db.get(uuid(n));
        if (!found || !*found) {
            throw std::runtime_error("capture " + uuid(n) + " is not there");
        }
        return **found;
    }

    void write_audio(int n, std::string_view suffix = ".pcm") {
        std::ofstream(data / "audio" / (uuid(n) + std::string(suffix))) << "pcm";
    }
    bool audio_exists(int n, std::string_view suffix = ".pcm") {
        return std::filesystem::exists(data / "audio" / (uuid(n) + std::string(suffix)));
    }

    varnel_test::TempDir dir;
    std::filesystem::path data;
    store::Store db;
};

} // namespace store_test
