// The store on a disk that fills up and then has room again: while it is full every write fails with the
// disk's error and nothing half-written stays; as soon as there is room the same store writes again, with no
// reopening. The disk is a SQLite VFS over the real one whose writes fail as the unix VFS reports a full
// disk.

#include "full_disk.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

namespace {

namespace store = varnel_server::store;
using store_test::uuid;

class StoreFullDisk : public ::testing::Test {
protected:
    static store::Store open(const std::filesystem::path& data) {
        auto opened = store::Store::open(data);
        if (!opened) {
            throw std::runtime_error(opened.error().text());
        }
        return std::move(*opened);
    }

    store::Result<void> message(int n, std::string_view text) {
        return db_.create_message(uuid(n), "desktop", "2026-03-01T09:00:00.000Z", std::nullopt, text);
    }

    std::optional<std::string> transcript(int n) {
        auto found = db_.get(uuid(n));
        if (!found || !*found) {
            return std::nullopt;
        }
        return (*found)->transcript;
    }

    full_disk::FullDisk disk_; // before the store: its connection is opened through it
    varnel_test::TempDir dir_;
    store::Store db_ = open(dir_.path() / "data");
};

TEST_F(StoreFullDisk, WritesAgainAsSoonAsThereIsRoom) {
    ASSERT_TRUE(message(1, "before"));
    // Enough rows that the write-ahead log has pages of its own to reuse.
    for (int n = 100; n < 400; ++n) {
        ASSERT_TRUE(message(n, std::string(2000, 'x')));
    }

    disk_.fill();
    struct Write {
        const char* what;
        std::function<store::Result<void>()> run;
    };
    const Write writes[] = {
        {"a message, in a transaction", [&] { return message(2, "while full"); }},
        {"one statement", [&] { return db_.finish(uuid(1), "changed while full"); }},
        {"a failure", [&] { return db_.fail(uuid(1), "while full"); }},
        {"chunks counted without a sync",
         [&] {
             const std::string id = uuid(1);
             const store::AddedChunks added[] = {{.id = id, .bytes = 3200, .count = 1}};
             return db_.add_chunks_unsynced(added);
         }},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& write : writes) {
            const auto written = write.run();
            ASSERT_FALSE(written) << write.what;
            EXPECT_NE(written.error().text().find("disk is full"), std::string::npos)
                << write.what << ": " << written.error().text();
        }
    }
    EXPECT_GT(disk_.refused(), 0);
    EXPECT_EQ(transcript(1), "before");
    EXPECT_EQ(transcript(2), std::nullopt) << "no half-written message";

    disk_.make_room();
    for (const auto& write : writes) {
        const auto written = write.run();
        EXPECT_TRUE(written) << write.what << ": " << (written ? "" : written.error().text());
    }
    EXPECT_EQ(transcript(2), "while full");
    ASSERT_TRUE(message(3, "after"));
    EXPECT_EQ(transcript(3), "after");
}

} // namespace
