// Audio on the disk before it is acknowledged: a chunk's bytes are synced before its row counts them, and
// every step that creates, renames, truncates or deletes an audio file syncs the audio folder.
#include "server/captures/recording/audio.hpp"
#include "server/captures/recording/syncing.hpp"
#include "server/store/store.hpp"
#include "tests/support/server_process.hpp"

#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>

namespace {

namespace captures = varnel_server::captures;
namespace recording = varnel_server::captures::recording;
namespace store = varnel_server::store;

// Only a view of the caller's text: that text must outlive the span, as the string literals passed
// here do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(AudioSync, AChunkIsOnTheDiskBeforeItsRowCountsIt) {
    const varnel_test::TempDir dir;
    const auto path = dir.path() / "a.pcm";

    // The counters are running totals, so each check compares a reading taken just before a step
    // with one taken after it. Greater-than leaves a step free to sync more than once.
    const auto before_open = recording::sync_counts();
    auto file = recording::AudioFile::append_to(path);
    ASSERT_TRUE(file) << file.error().text();
    EXPECT_GT(recording::sync_counts().folders, before_open.folders) << "the new file's name is on the disk";

    const auto before = recording::sync_counts();
    // An append has three stages: write the bytes, sync them, then keep them. The file counter
    // must stay still after the first and rise after the second.
    auto appended = file->write_at_end(bytes_of("abcd"));
    ASSERT_TRUE(appended) << appended.error().text();
    EXPECT_EQ(recording::sync_counts().files, before.files) << "written, not yet synced";
    const auto synced = appended->sync();
    ASSERT_TRUE(synced) << synced.error().text();
    EXPECT_GT(recording::sync_counts().files, before.files);
    // Marks the bytes as counted; without it they would be cut off again when the append is
    // destroyed, as the next test shows.
    appended->keep();

    const auto before_reopen = recording::sync_counts();
    // The file exists by now, so no name is added to the folder and the folder count must not
    // move.
    ASSERT_TRUE(recording::AudioFile::append_to(path));
    EXPECT_EQ(recording::sync_counts().folders, before_reopen.folders) << "opening a file changes no folder";
}

// An append that goes out of scope without keep() takes its bytes back, so the file does not run
// ahead of its row.
TEST(AudioSync, BytesTheRowNeverCountedAreCutBackFromTheFile) {
    const varnel_test::TempDir dir;
    const auto path = dir.path() / "a.pcm";
    auto file = recording::AudioFile::append_to(path);
    ASSERT_TRUE(file) << file.error().text();
    auto counted = file->write_at_end(bytes_of("abcd"));
    ASSERT_TRUE(counted) << counted.error().text();
    counted->keep();
    {
        // These bytes are even synced, yet the end of this block removes them: 4 + 4 bytes shrink
        // back to the 4 that were kept.
        auto uncounted = file->write_at_end(bytes_of("efgh"));
        ASSERT_TRUE(uncounted) << uncounted.error().text();
        ASSERT_TRUE(uncounted->sync());
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses stop the compiler from reading this line as a function declaration.
    const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, "abcd");
}

// Gives each case a real store whose audio folder holds a main and a previous file of chosen
// sizes.
class AudioFolderSync : public ::testing::Test {
protected:
    // open() uses dir, so dir must stay declared before db; members are built in the order of
    // their declaration.
    AudioFolderSync() : db(open()) {}

    store::Store open() {
        auto opened = store::Store::open(dir.path() / "data");
        if (!opened) {
            // A fatal gtest assertion needs a function that returns void, so a failure to open is
            // thrown instead.
            throw std::runtime_error(opened.error().text());
        }
        return std::move(*opened);
    }

    // Capture `n`'s main and previous files, holding `main` and `previous` bytes.
    std::string with_files(int n, std::size_t main, std::size_t previous) {
        // Pads n with zeros to twelve digits, so 1 ends the id with 000000000001.
        const std::string id = fmt::format("00000000-0000-4000-8000-{:012}", n);
        // Each temporary stream closes at the end of its statement, so all the bytes are in the
        // file before the step under test runs.
        std::ofstream(db.audio_dir() / (id + ".pcm"), std::ios::binary) << std::string(main, 'm');
        std::ofstream(db.audio_dir() / (id + ".previous.pcm"), std::ios::binary)
            << std::string(previous, 'p');
        return id;
    }

    varnel_test::TempDir dir;
    store::Store db;
};

TEST_F(AudioFolderSync, EveryStepThatChangesTheAudioFolderSyncsIt) {
    using Step = std::function<captures::Result<void>(store::Store&, const std::string&)>;
    // Sizes are main, then previous. The last two cases call the same function with the lengths
    // swapped: at 50 and 100 the previous copy is the longer, at 100 and 50 the main one is, and
    // both outcomes must sync the folder. A previous size of 0 still creates an empty file.
    const struct {
        std::string_view name;
        std::size_t main;
        std::size_t previous;
        Step step;
    } cases[] = {
        {"emptying the main file", 100, 0,
         [](store::Store& s, const std::string& id) { return recording::clear_audio(s, id); }},
        {"setting the audio aside", 100, 50,
         [](store::Store& s, const std::string& id) {
             return recording::set_aside_audio(s, id, recording::Aside::keep_here);
         }},
        {"dropping the previous audio", 100, 50,
         [](store::Store& s, const std::string& id) {
             return recording::set_aside_audio(s, id, recording::Aside::drop_previous);
         }},
        {"putting the previous audio back", 100, 50,
         [](store::Store& s, const std::string& id) { return recording::restore_audio(s, id); }},
        {"keeping the longer previous audio", 50, 100,
         [](store::Store& s, const std::string& id) { return recording::keep_longer_audio(s, id); }},
        {"dropping the shorter previous audio", 100, 50,
         [](store::Store& s, const std::string& id) { return recording::keep_longer_audio(s, id); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new number for each case gives it its own pair of files, so what one step renames or
        // deletes cannot affect the next.
        const std::string id = with_files(++n, c.main, c.previous);
        const auto before = recording::sync_counts();
        const auto done = c.step(db, id);
        ASSERT_TRUE(done) << c.name << ": " << done.error().text();
        EXPECT_GT(recording::sync_counts().folders, before.folders) << c.name;
    }
}

} // namespace
