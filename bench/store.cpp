// How the store holds up with a large history: 10,000 threads of 10 captures each. Times listing the recent
// threads, reading one thread, and adding a capture the way the pipeline does; prints the figures, the two
// listings beside the sqlite3 program's own time for one indexed query that returns the same rows.

#include "server/store/store.hpp"

#include "common/time.hpp"
#include "server/store/query.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace store = varnel_server::store;
namespace wire = varnel_server::wire;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int threads = 10'000;
constexpr int per_thread = 10;

std::string uuid(long n) {
    return fmt::format("00000000-0000-4000-8000-{:012}", n);
}

// Spread over 100 days, one capture every 86 seconds, so a cut-off picks a share of the threads.
std::string started(long n) {
    return varnel::time::iso(varnel::time::Clock::time_point(std::chrono::seconds(1767225600 + n * 86)));
}

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench/store: %s\n", what.c_str());
        std::exit(1);
    }
}

// The sqlite3 program's mean "real" time of `runs` runs of the query on the database file, in milliseconds;
// none when the program is not there. Its timer counts whole milliseconds, so the runs are summed.
std::optional<double> cli_ms(const std::filesystem::path& db, const std::string& query, int runs) {
    const auto script = db.parent_path() / "cli.sql";
    {
        std::FILE* out = std::fopen(script.c_str(), "w");
        check(out != nullptr, "cli script");
        std::fputs(".output /dev/null\n.timer on\n", out);
        for (int i = 0; i < runs; ++i) {
            std::fprintf(out, "%s;\n", query.c_str());
        }
        std::fclose(out);
    }
    const auto command = fmt::format("sqlite3 -batch '{}' < '{}' 2>/dev/null", db.string(), script.string());
    std::FILE* in = ::popen(command.c_str(), "r");
    if (in == nullptr) {
        return std::nullopt;
    }
    double total_s = 0;
    int timed = 0;
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        double real = 0;
        if (std::sscanf(line, "Run Time: real %lf", &real) == 1) {
            total_s += real;
            ++timed;
        }
    }
    if (::pclose(in) != 0 || timed != runs) {
        return std::nullopt;
    }
    return total_s * 1000.0 / runs;
}

// One statement giving the rows a listing reads: the listed captures of the 30 newest threads, with their
// stored state, through the maintained thread rows and their index.
std::string listing_query(const std::string& cutoff) {
    return "SELECT c.*, s.archived_at, s.title FROM (SELECT thread, updated_at, first_started, first_rowid "
           "FROM thread_list WHERE latest_kept >= '" +
           cutoff +
           "' ORDER BY updated_at DESC, first_started, first_rowid LIMIT 30) AS t "
           "JOIN captures c ON (c.conversation_id = t.thread OR (c.conversation_id IS NULL AND c.id = "
           "t.thread)) "
           "AND COALESCE(c.transcript, '') != '' LEFT JOIN conversations s ON s.id = t.thread "
           "ORDER BY t.updated_at DESC, t.first_started, t.first_rowid, c.started_at, c.rowid";
}

std::string beside(std::optional<double> ms) {
    return ms ? fmt::format("{:8.2f} ms", *ms) : std::string("(no sqlite3 program)");
}

// Mean milliseconds of `runs` calls.
double time_ms(int runs, const std::function<void(int)>& work) {
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        work(i);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

} // namespace

int main() {
    const auto dir =
        std::filesystem::temp_directory_path() / fmt::format("varnel-bench-store-{}", ::getpid());
    std::filesystem::remove_all(dir);
    auto opened = store::Store::open(dir);
    check(opened.has_value(), opened ? "" : opened.error().text());
    auto& db = *opened;

    const auto fill_start = Clock::now();
    {
        auto transaction = db.database().begin();
        check(transaction.has_value(), "begin");
        auto insert = db.database().prepare(
            "INSERT INTO captures (id, device, started_at, ended_at, status, partial, transcript, "
            "audio_bytes, "
            "conversation_id, reply_status, reply, destination, destination_ref, received_at, counted) "
            "VALUES (?1, 'Apple Watch', ?2, ?2, 'done', ?3, ?3, 96000, ?4, 'done', 'Done, and here is why.', "
            "'hermes', ?5, ?2, 1)");
        check(insert.has_value(), "prepare");
        long n = 0;
        for (int c = 0; c < per_thread; ++c) {
            for (int t = 0; t < threads; ++t, ++n) {
                const auto text =
                    fmt::format("Message {} of thread {}: remind me to call the plumber.", c, t);
                check(insert->bind_all(uuid(n), started(n), text, uuid(t), fmt::format("session-{}", t)) &&
                          insert->run(),
                      "insert");
                insert->reset();
            }
        }
        check(transaction->commit().has_value(), "commit");
    }
    const double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();

    const std::string newest = started(threads * per_thread - 1);
    const std::string a_day_before = started(threads * per_thread - 1 - 86400 / 86);

    std::size_t listed_recent = 0;
    const double list_recent_ms = time_ms(20, [&](int) {
        auto list = db.list_conversations(a_day_before, wire::ArchiveFilter::all, 30);
        check(list.has_value(), "list");
        listed_recent = list->size();
    });
    std::size_t listed_all = 0;
    const double list_all_ms = time_ms(5, [&](int) {
        auto list = db.list_conversations("0000-00-00", wire::ArchiveFilter::all, 30);
        check(list.has_value(), "list all");
        listed_all = list->size();
    });
    const double one_thread_ms = time_ms(1000, [&](int i) {
        auto thread = db.conversation(uuid((i * 7919) % threads));
        check(thread.has_value() && thread->has_value() && (*thread)->captures.size() == per_thread,
              "thread");
    });
    const double insert_ms = time_ms(200, [&](int i) {
        const auto id = uuid(threads * per_thread + i);
        check(db.create(id, "Apple Watch", newest, uuid(i), false).has_value(), "create");
        check(db.add_chunk(id, 32000).has_value(), "chunk");
        check(db.finish(id, "One more thing to remember.").has_value(), "finish");
    });

    std::printf("store benchmark: %d threads, %d captures (filled in %.1f s)\n", threads,
                threads * per_thread, fill_s);
    const auto cli_recent_ms = cli_ms(dir / "varnel.db", listing_query(a_day_before), 20);
    const auto cli_all_ms = cli_ms(dir / "varnel.db", listing_query("0000-00-00"), 20);
    std::printf("  list threads since a day before the newest (%zu listed): %8.2f ms   sqlite3 program: %s\n",
                listed_recent, list_recent_ms, beside(cli_recent_ms).c_str());
    std::printf("  list threads over all history (%zu listed):             %8.2f ms   sqlite3 program: %s\n",
                listed_all, list_all_ms, beside(cli_all_ms).c_str());
    std::printf("  read one thread of %d captures:                         %8.3f ms\n", per_thread,
                one_thread_ms);
    std::printf("  insert a capture (create, one chunk, finish):           %8.3f ms\n", insert_ms);
    std::filesystem::remove_all(dir);
    return 0;
}
