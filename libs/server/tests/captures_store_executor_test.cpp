// The store and the audio files off the runtime's threads: while a chunk's audio waits for a slow disk, the
// runtime's threads and the state lock stay free; chunks still keep their order and are acknowledged only
// once on the disk.
#include "pipeline_fixture.hpp"
#include "server/captures/recording/syncing.hpp"
#include "slow_disk.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>

using namespace pipeline_test;
using slow_disk::SlowDisk;
using namespace std::chrono_literals;

namespace {

using Answer = captures::Result<wire::ChunkResponse>;

class StoreExecutor : public PipelineTest {
protected:
    std::future<Answer> send(int n, std::int64_t seq, std::string bytes) {
        return asio::co_spawn(runtime.io(), pipeline().intake().chunk(uuid(n), seq, std::move(bytes)),
                              asio::use_future);
    }
};

TEST_F(StoreExecutor, WhileAChunkWaitsForTheDiskTheRuntimeAndTheStateLockStayFree) {
    // More uploads than the runtime has threads: written on those threads, they would hold all of them.
    constexpr int uploads = 3;
    for (int n = 1; n <= uploads; ++n) {
        create(streamed(n, fmt::format("watch {}", n)));
    }
    SlowDisk disk;
    std::vector<std::future<Answer>> answers;
    for (int n = 1; n <= uploads; ++n) {
        answers.push_back(send(n, 0, loud(16000)));
    }
    // Each recording's audio waits for the disk on its own, side by side with the others.
    EXPECT_TRUE(disk.began(uploads)) << "a recording's sync waited for another's";

    std::promise<void> ran;
    asio::post(runtime.io(), [&] { ran.set_value(); });
    const auto runtime_free = ran.get_future().wait_for(20s);
    auto looked = std::async(std::launch::async, [&] { return pipeline().lock()->is_open(uuid(2)); });
    const auto lock_free = looked.wait_for(20s);
    std::vector<std::future_status> acknowledged;
    for (auto& answer : answers) {
        acknowledged.push_back(answer.wait_for(0s));
    }
    std::vector<std::int64_t> counted;
    if (lock_free == std::future_status::ready) {
        for (int n = 1; n <= uploads; ++n) {
            counted.push_back(stored(n)->audio_bytes);
        }
    }
    disk.release();

    EXPECT_EQ(runtime_free, std::future_status::ready) << "a task of the runtime waited for the disk";
    ASSERT_EQ(lock_free, std::future_status::ready) << "the state lock was held across the sync";
    EXPECT_TRUE(looked.get());
    EXPECT_EQ(acknowledged, std::vector<std::future_status>(uploads, std::future_status::timeout))
        << "a chunk was answered before its audio was on the disk";
    EXPECT_EQ(counted, std::vector<std::int64_t>(uploads, 0)) << "a row counted audio not yet on the disk";
    for (int n = 1; n <= uploads; ++n) {
        const auto answer = answers[n - 1].get();
        ASSERT_TRUE(answer) << answer.error().text();
        EXPECT_EQ(answer->ack, 0);
        EXPECT_EQ(stored(n)->audio_bytes, 16000);
    }
}

TEST_F(StoreExecutor, ChunksSentTogetherAreStoredInTheirOrder) {
    const std::vector<std::vector<std::int64_t>> arrivals = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 0, 4, 1, 3}};
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        create(streamed(n, fmt::format("watch {}", n)));
        const auto piece = [](std::int64_t seq) { return std::string(1000, static_cast<char>('a' + seq)); };
        std::vector<std::future<Answer>> answers;
        for (const auto seq : arrivals[i]) {
            answers.push_back(send(n, seq, piece(seq)));
        }
        std::int64_t highest = -1;
        for (auto& answer : answers) {
            const auto got = answer.get();
            ASSERT_TRUE(got) << got.error().text();
            highest = std::max(highest, got->ack);
        }
        EXPECT_EQ(highest, 4);
        std::string expected;
        for (std::int64_t seq = 0; seq < 5; ++seq) {
            expected += piece(seq);
        }
        std::ifstream file(audio(n), std::ios::binary);
        const std::string on_disk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(on_disk, expected) << "arrival " << i;
        const auto sessions = stt->sessions();
        ASSERT_EQ(sessions.size(), i + 1);
        const auto heard = sessions.back()->audio();
        EXPECT_EQ(std::string(heard.begin(), heard.end()), expected) << "arrival " << i;
        EXPECT_EQ(stored(n)->audio_bytes, 5000);
    }
}

TEST_F(StoreExecutor, ManyUploadsWaitingTogetherAreWrittenTogetherInOrderAndDurable) {
    // Recordings streaming at once share the disk's syncs: a file is synced once per write of every due
    // chunk, not once per chunk, and each recording's chunks still land in order, each acknowledged only
    // once on the disk.
    constexpr int recordings = 20;
    const std::vector<std::int64_t> order = {2, 0, 4, 1, 3};
    const auto piece = [](int n, std::int64_t seq) {
        return std::string(800, static_cast<char>('a' + (n + seq) % 26));
    };
    for (int n = 1; n <= recordings; ++n) {
        create(streamed(n, fmt::format("watch {}", n)));
    }
    const auto before = recording::sync_counts();
    std::vector<std::pair<int, std::future<Answer>>> answers;
    {
        SlowDisk disk;
        for (std::size_t i = 0; i < order.size(); ++i) {
            for (int n = 1; n <= recordings; ++n) {
                const std::int64_t seq = order[(i + static_cast<std::size_t>(n)) % order.size()];
                answers.emplace_back(n, send(n, seq, piece(n, seq)));
            }
        }
        ASSERT_TRUE(disk.began(1));
        // Every chunk is held before the disk lets the first write go.
        const auto held = [&] {
            auto state = pipeline().lock();
            std::size_t all = 0;
            for (const auto& [id, live] : state->live) {
                all += live.pending.size();
            }
            return all;
        };
        for (int tries = 0; held() < answers.size() && tries < 2000; ++tries) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(held(), answers.size());
        // Only a chunk that waits behind a gap may be answered meanwhile, and it acknowledges nothing.
        for (auto& [n, answer] : answers) {
            if (answer.wait_for(0s) == std::future_status::ready) {
                const auto early = answer.get();
                ASSERT_TRUE(early) << early.error().text();
                EXPECT_EQ(early->ack, -1) << "acknowledged before on the disk";
            }
        }
        for (int n = 1; n <= recordings; ++n) {
            EXPECT_EQ(stored(n)->audio_bytes, 0) << "counted before on the disk";
        }
    }
    std::map<int, std::int64_t> highest;
    for (auto& [n, answer] : answers) {
        if (!answer.valid()) {
            continue; // answered early
        }
        const auto got = answer.get();
        ASSERT_TRUE(got) << got.error().text();
        highest[n] = std::max(highest[n], got->ack);
    }
    EXPECT_LE(recording::sync_counts().files - before.files, 2u * recordings)
        << "the chunks waiting together were synced one by one";
    const auto sessions = stt->sessions();
    ASSERT_EQ(sessions.size(), static_cast<std::size_t>(recordings));
    for (int n = 1; n <= recordings; ++n) {
        EXPECT_EQ(highest[n], 4) << "recording " << n;
        std::string expected;
        for (std::int64_t seq = 0; seq < 5; ++seq) {
            expected += piece(n, seq);
        }
        std::ifstream file(audio(n), std::ios::binary);
        const std::string on_disk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(on_disk, expected) << "recording " << n;
        const auto heard = sessions[n - 1]->audio();
        EXPECT_EQ(std::string(heard.begin(), heard.end()), expected) << "recording " << n;
        EXPECT_EQ(stored(n)->audio_bytes, static_cast<std::int64_t>(expected.size()));
    }
}

} // namespace
