// The database file, its layout, the migration of older layouts and the check of stored words.

#include "common/log.hpp"
#include "common/time.hpp"
#include "server/store/migrate.hpp"
#include "store_fixture.hpp"

#include <mutex>
#include <sys/stat.h>

using namespace store_test;

namespace {

// Keeps only the permission bits, so a directory whose st_mode is 040700 compares equal to 0700.
// `info` starts zeroed, so a path that can't be read gives 0, which matches neither mode the tests
// ask for.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// First column of each row, in the order the query gives. The check on the statement is an EXPECT
// because an ASSERT can't be used in a function that returns a value; the loop condition therefore
// tests the statement again.
std::vector<std::string> texts(store::Database& db, std::string_view query) {
    auto statement = db.prepare(query);
    EXPECT_TRUE(statement);
    std::vector<std::string> out;
    // A step that fails counts as the end of the rows, so an error midway shows up as a list that
    // is too short.
    while (statement && statement->step().value_or(false)) {
        out.push_back(statement->text_lossy(0));
    }
    return out;
}

// Collects the log lines written while it lives.
class LogLines {
public:
    // The callback holds `this`, so the object must stay where it is for as long as the callback
    // is installed.
    LogLines() {
        varnel::log::install(varnel::log::Filter::at(varnel::log::Level::info),
                             [this](varnel::log::Level, std::string_view line) {
                                 // The callback and lines() share the vector, so both take the
                                 // mutex.
                                 const std::lock_guard lock(mutex_);
                                 lines_.emplace_back(line);
                             });
    }
    // Installs the same level without the callback, so that no later line is written into a
    // destroyed object.
    ~LogLines() { varnel::log::install(varnel::log::Filter::at(varnel::log::Level::info)); }
    std::vector<std::string> lines() {
        const std::lock_guard lock(mutex_);
        // A copy made under the lock; the caller can walk it while further lines arrive.
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

const std::vector<std::string> capture_columns = {"id",
                                                  "device",
                                                  "started_at",
                                                  "ended_at",
                                                  "status",
                                                  "partial",
                                                  "transcript",
                                                  "audio_bytes",
                                                  "audio_deleted",
                                                  "destination",
                                                  "destination_ref",
                                                  "reply_status",
                                                  "reply",
                                                  "reply_compact",
                                                  "conversation_id",
                                                  "route",
                                                  "client_route",
                                                  "received_at",
                                                  "dispatched_at",
                                                  "queued",
                                                  "expected_audio_bytes",
                                                  "reply_read_at",
                                                  "typed",
                                                  "raw_transcript",
                                                  "client",
                                                  "counted",
                                                  "counted_seconds",
                                                  "steered_into",
                                                  "waited",
                                                  "location_place",
                                                  "location_at",
                                                  "audio_chunks",
                                                  "activity",
                                                  "model",
                                                  "resolved_model",
                                                  "unheard",
                                                  "reply_retried",
                                                  "cut_short"};

} // namespace

TEST_F(StoreTest, FreshDirectoryGetsThePrivateDatabaseWithEveryTable) {
    auto& connection = db.database();
    EXPECT_EQ(texts(connection, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"agent_selections", "captures", "conversations", "handoff_intents",
                                        "handoff_preferences", "handoff_retired", "handoffs", "thread_list",
                                        "usage_daily"}));
    EXPECT_EQ(texts(connection, "SELECT name FROM pragma_table_info('captures')"), capture_columns);
    EXPECT_EQ(texts(connection, "SELECT name FROM pragma_table_info('conversations')"),
              (std::vector<std::string>{"id", "archived_at", "title", "summary"}));
    // The order within the index matters: with conversation_id first, the rows of one conversation
    // lie together, sorted by started_at.
    EXPECT_EQ(texts(connection, "SELECT name FROM pragma_index_info('captures_conversation')"),
              (std::vector<std::string>{"conversation_id", "started_at"}));
    EXPECT_EQ(value("PRAGMA journal_mode"), "wal");
    // SQLite keeps this setting per connection and not in the file, so it has to be asked on the
    // store's own connection.
    EXPECT_EQ(value("PRAGMA foreign_keys"), "1");
    // dflt_value is the default as SQL text, hence the quotes inside the expected string.
    EXPECT_EQ(value("SELECT dflt_value FROM pragma_table_info('captures') WHERE name = 'reply_status'"),
              "'none'");

    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "audio"), 0700u);
    sql("INSERT INTO usage_daily VALUES ('2026-01-01', 'sends', '', 1)"); // makes the WAL file
    // SQLite gives the -wal and -shm files the permissions of the main database file, so a looser
    // mode on varnel.db would show on all three.
    for (const char* file : {"varnel.db", "varnel.db-wal", "varnel.db-shm"}) {
        EXPECT_EQ(mode_of(data / file), 0600u) << file;
    }
    // The one row of handoff preferences has the id 1.
    EXPECT_FALSE(store::run(connection, "INSERT INTO handoff_preferences VALUES (2, 't')"));
    // The same statement with id 1 runs, which shows that the refusal above came from the id and
    // not from the table or the number of values.
    sql("INSERT INTO handoff_preferences VALUES (1, 't')");
}

TEST_F(StoreTest, SecondStartChangesNothing) {
    capture(1, "2026-01-01T00:00:00.000Z", "hello");
    // A done reply and zero audio bytes are what the back-fills of an older layout look at (see
    // the next test). If a second start ran them again, this row could change.
    sql("UPDATE captures SET reply_status = 'done', audio_bytes = 0");
    const auto schema = texts(db.database(), "SELECT sql FROM sqlite_master ORDER BY name");
    // quote() turns NULL into the text NULL. Without it one NULL would make the whole
    // concatenation NULL and hide the other columns.
    const auto row = value("SELECT quote(reply_read_at) || counted || typed || reply_status FROM captures");
    // The right side runs first, so the second store opens the file while the first still has it
    // open.
    db = open();
    EXPECT_EQ(texts(db.database(), "SELECT sql FROM sqlite_master ORDER BY name"), schema);
    EXPECT_EQ(value("SELECT quote(reply_read_at) || counted || typed || reply_status FROM captures"), row);
}

TEST(StoreMigration, OlderLayoutGetsItsColumnsAndBackFills) {
    varnel_test::TempDir dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    {
        // Built through the bare Database, so none of the store's own schema gets in. The scope
        // closes this connection before the store opens the file.
        auto old = store::Database::open(data / "varnel.db");
        ASSERT_TRUE(old);
        // Rows a to e differ in status, audio size and reply status, so that each back-fill below
        // has rows it changes and rows it must leave alone.
        ASSERT_TRUE(old->execute(
            "CREATE TABLE captures (id TEXT PRIMARY KEY, device TEXT NOT NULL, started_at TEXT NOT NULL, "
            "ended_at TEXT, status TEXT NOT NULL, partial TEXT NOT NULL DEFAULT '', transcript TEXT, "
            "audio_bytes INTEGER NOT NULL DEFAULT 0, audio_deleted INTEGER NOT NULL DEFAULT 0, "
            "destination TEXT, destination_ref TEXT, reply_status TEXT NOT NULL DEFAULT 'none', "
            "legacy_note TEXT);"
            "INSERT INTO captures (id, device, started_at, status, transcript, audio_bytes, reply_status) "
            "VALUES "
            "('a', 'w', 't1', 'done', 'x', 16000, 'done'),"
            "('b', 'w', 't2', 'done', 'x', 15999, 'held'),"
            "('c', 'w', 't3', 'archived', 'x', 48000, 'none'),"
            "('d', 'w', 't4', 'archived', 'x', 0, 'done'),"
            "('e', 'w', 't5', 'done', 'x', 0, 'pending');"
            "CREATE TABLE conversations (id TEXT PRIMARY KEY, archived_at TEXT);"
            "CREATE TABLE usage_daily (day TEXT NOT NULL, metric TEXT NOT NULL, key TEXT NOT NULL, "
            "count INTEGER NOT NULL, PRIMARY KEY (day, metric, key));"
            "INSERT INTO usage_daily VALUES ('2026-01-01', 'pings', '', 3);"));
    }

    // Installed before the store opens, because the lines checked at the end are written during
    // the opening.
    LogLines log;
    const auto before = varnel::time::now_iso();
    auto opened = store::Store::open(data);
    ASSERT_TRUE(opened) << opened.error().text();
    auto& db = opened->database();

    // Index 0 to 4 is row a to e. quote() keeps types apart: a number stays bare, text gets quotes
    // and a missing value reads NULL.
    auto column = [&](std::string_view name) {
        return texts(db, fmt::format("SELECT quote({}) FROM captures ORDER BY id", name));
    };
    EXPECT_EQ(column("counted"), (std::vector<std::string>{"1", "1", "1", "1", "1"}));
    // The results fit 32000 bytes to the second with halves rounded up: 16000 bytes are 0.5 and
    // give 1, 15999 fall just short and give 0, 48000 are 1.5 and give 2.
    EXPECT_EQ(column("counted_seconds"), (std::vector<std::string>{"1", "0", "2", "0", "0"}));
    // Row d has no audio either but stays 0; it differs from e in its status and reply status.
    EXPECT_EQ(column("typed"), (std::vector<std::string>{"0", "0", "0", "0", "1"}));
    // Only 'held' is renamed, to 'draft'; the other words stay as they were.
    EXPECT_EQ(column("reply_status"),
              (std::vector<std::string>{"'done'", "'draft'", "'none'", "'done'", "'pending'"}));
    const auto read_at = column("reply_read_at");
    // ISO times of one format sort as text in time order. The leading quote is there because
    // column() returns quoted values.
    EXPECT_GE(read_at[0], "'" + before);
    // Both done replies get the identical time, so one stamp serves all rows; the draft and the
    // pending reply stay unread.
    EXPECT_EQ(read_at[0], read_at[3]);
    EXPECT_EQ(read_at[1], "NULL");
    EXPECT_EQ(read_at[4], "NULL");
    // A column this server does not know stays, after the ones it added.
    auto names = texts(db, "SELECT name FROM pragma_table_info('captures')");
    // The 13 columns of the old table plus the 26 it lacked.
    EXPECT_EQ(names.size(), 39u);
    // Index 12 is where the old table declared it, after its twelve other columns; SQLite appends
    // added columns at the end.
    EXPECT_EQ(names[12], "legacy_note");
    EXPECT_EQ(texts(db, "SELECT name FROM pragma_table_info('conversations')"),
              (std::vector<std::string>{"id", "archived_at", "title", "summary"}));

    std::vector<std::string> errors;
    for (const auto& line : log.lines()) {
        // Lines of other levels are skipped, and what stands before the level is cut off so that
        // the comparison doesn't depend on it.
        if (line.find(" ERROR ") != std::string::npos) {
            errors.push_back(line.substr(line.find(" ERROR ")));
        }
    }
    // One line per unknown word with the number of rows holding it: rows c and d make 2, while the
    // single 'pings' row makes 1 although its count is 3.
    EXPECT_EQ(
        errors,
        (std::vector<std::string>{
            " ERROR [store] 2 captures row(s) have a status this server doesn't know: \"archived\"\n",
            " ERROR [store] 1 usage_daily row(s) have a metric this server doesn't know: \"pings\"\n"}));
    // The unknown word is reported, not rewritten.
    EXPECT_EQ(column("status")[2], "'archived'");
}

TEST(StoreMigration, AddingColumnsAddsOnlyMissingNamesInListOrder) {
    auto db = store::Database::open(":memory:");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("CREATE TABLE t (a TEXT, b TEXT)"));
    // "a" exists already and stands between the two missing names, so the result shows both the
    // skipping and the order. SQLite adds a NOT NULL column only with a default that isn't NULL.
    const store::ColumnDecl columns[] = {{"d", "TEXT"}, {"a", "TEXT"}, {"c", "INTEGER NOT NULL DEFAULT 0"}};
    EXPECT_EQ(store::add_missing_columns(*db, "t", columns), (std::vector<std::string>{"d", "c"}));
    EXPECT_EQ(store::add_missing_columns(*db, "t", columns), std::vector<std::string>{});
}

TEST(StoreOpen, DataDirectoryRules) {
    varnel_test::TempDir dir;
    // An existing folder is made private.
    const auto loose = dir.path() / "loose";
    // The mode of a new directory depends on the umask; the chmod sets a known one that open() has
    // to tighten.
    std::filesystem::create_directory(loose);
    ::chmod(loose.c_str(), 0755);
    ASSERT_TRUE(store::Store::open(loose));
    EXPECT_EQ(mode_of(loose), 0700u);

    // A missing folder and its parents are made.
    const auto deep = dir.path() / "a" / "b" / "data";
    ASSERT_TRUE(store::Store::open(deep));
    EXPECT_EQ(mode_of(deep), 0700u);
    EXPECT_TRUE(std::filesystem::is_directory(deep / "audio"));

    // A file in the way is a file error naming the path.
    const auto file = dir.path() / "file";
    std::ofstream(file) << "x";
    const auto refused = store::Store::open(file);
    ASSERT_FALSE(refused);
    // The kind separates trouble with the path from trouble inside the database, which the last
    // case here shows.
    EXPECT_EQ(refused.error().kind, store::StoreError::Kind::file);
    EXPECT_EQ(refused.error().text(), file.string() + ": File exists");

    // A database file that is no database is the database error.
    const auto broken = dir.path() / "broken";
    std::filesystem::create_directory(broken);
    // The content matters: SQLite takes a file of zero length for a new database, but refuses one
    // whose first bytes aren't its header.
    std::ofstream(broken / "varnel.db") << std::string(4096, 'x');
    const auto unreadable = store::Store::open(broken);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text(), "database: file is not a database");
}

namespace {

// Fills a database with rows on many pages, then overwrites one page in the middle of the file.
void damage_a_page(const std::filesystem::path& data) {
    {
        auto db = store::Database::open(data / "varnel.db");
        ASSERT_TRUE(db);
        // 400 rows of 500 bytes are 200000 bytes, above the 163840 that the size check below asks
        // for.
        ASSERT_TRUE(
            db->execute("CREATE TABLE filler(x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                        "i + 1 FROM n WHERE i < 400) INSERT INTO filler SELECT randomblob(500) FROM n;"));
    } // the last connection's close writes the log back into the file
    const auto size = std::filesystem::file_size(data / "varnel.db");
    ASSERT_GT(size, 40u * 4096);
    // Opening for both reading and writing keeps the content; writing alone would truncate the
    // file.
    std::fstream file(data / "varnel.db", std::ios::in | std::ios::out | std::ios::binary);
    // Rounds the middle down to a page start: with 61 pages, half is page 30.5 and the write
    // begins at 30 * 4096. The first page with the header stays whole, so the file still passes as
    // a database.
    file.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
    file << std::string(4096, 'x');
}

} // namespace

TEST(StoreOpen, ADamagedOrLostDatabaseIsRefusedNotStartedOverEmpty) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        // A part of the expected message, as the rest varies with the path or the damage found.
        std::string said;
    };
    const auto audio_file = [](const std::filesystem::path& data) {
        std::filesystem::create_directories(data / "audio");
        std::ofstream(data / "audio" / "0b6c1c57-8a34-4f3e-9d6b-2f1f5a0c9e11.pcm") << "pcm";
    };
    const Case cases[] = {
        {"an empty database beside audio",
         [&](const auto& data) {
             audio_file(data);
             // Leaves a file of zero bytes, which SQLite alone would accept as a new database; the
             // audio beside it is the sign that something was lost.
             std::ofstream(data / "varnel.db");
         },
         "the database is empty but "},
        {"a missing database beside audio", audio_file, "the database is missing but "},
        {"a missing database beside its log",
         [](const auto& data) { std::ofstream(data / "varnel.db-wal") << std::string(100, 'w'); },
         "the database is missing but its write-ahead log "},
        {"a damaged page",
         [](const auto& data) {
             // Makes a complete store first. The temporary result is gone at the end of the
             // statement, so the store is closed before its file is damaged.
             ASSERT_TRUE(store::Store::open(data));
             damage_a_page(data);
         },
         "database: the database is damaged ("},
    };
    for (const auto& c : cases) {
        varnel_test::TempDir dir;
        const auto data = dir.path() / "data";
        // The folder has to exist beforehand, since some cases write straight into it.
        std::filesystem::create_directories(data);
        // A failed ASSERT inside `make` only leaves that function; the loop goes on to open the
        // store all the same.
        c.make(data);
        const auto refused = store::Store::open(data);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_NE(refused.error().text().find(c.said), std::string::npos)
            << c.name << ": " << refused.error().text();
    }
}
