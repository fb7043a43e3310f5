// The paired-devices store on disk: saving after each change, revocations, relay registrations, the keys,
// and the unreadable file kept aside.

#include "common/encoding.hpp"
#include "relay/store/store.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace {

namespace store = varnel_desktop::relay::store;
namespace fs = std::filesystem;

// Base64 of size equal bytes. Sizes other than 32 give text that decodes well but has the wrong
// length for a key.
std::string key_of(std::size_t size, std::uint8_t fill) {
    return varnel::encoding::base64(std::vector<std::uint8_t>(size, fill));
}

// A device paired through the relay: local stays unset, so its own id also serves as its relay id.
store::Device relay_device(std::string id) {
    return {.device_id = std::move(id),
            .name = "Watch",
            .k_w2m = key_of(32, 1),
            .k_m2w = key_of(32, 2),
            .paired_at = "2026-12-17T06:00:00Z"};
}

// A device paired at home. Without the relay argument it has no relay id, so there is nothing to
// look up or revoke at the relay.
store::Device home_device(std::string id, std::optional<store::RelayDevice> relay = std::nullopt) {
    store::Device device = relay_device(std::move(id));
    device.local = true;
    device.relay = std::move(relay);
    return device;
}

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky, so a
// regular private file gives exactly 0600. If stat fails, the check is recorded and the result is
// 0.
unsigned mode_of(const fs::path& path) {
    struct stat found {};
    EXPECT_EQ(::stat(path.c_str(), &found), 0) << path;
    return found.st_mode & 07777;
}

// Each test gets its own temporary folder. Tests change a store through its methods and then
// compare on_disk(), which reads the file, or a second fresh() store, which loads it again, so a
// change held only in memory is noticed.
class StoreOnDisk : public testing::Test {
protected:
    // Loads a store from file_ as it is now. Both callbacks capture the fixture and not the local
    // store, so they stay valid when the store is returned, and random_ is read at each call: a
    // test can change or clear it after loading.
    store::Store fresh() {
        auto loaded =
            store::Store::load_from(file_, [this](std::string_view line) { log_.emplace_back(line); });
        loaded.set_random([this] { return random_; });
        return loaded;
    }
    // Parses the file itself, past any store object. An unreadable file fails the test and gives
    // empty contents, so the caller's comparisons still run.
    store::Contents on_disk() const {
        const auto read = store::read_contents(varnel_test::read_file(file_));
        EXPECT_TRUE(read) << read.error().text;
        return read.value_or(store::Contents{});
    }

    // Has to be declared before file_, whose initial value is built from its path.
    varnel_test::TempDir dir_;
    fs::path file_ = dir_.path() / "Varnel" / "relay.json";
    std::vector<std::string> log_;
    // The bytes a token is made from: 0xab followed by 31 zeros. Without a value it plays a system
    // that has no entropy to give.
    std::optional<std::array<std::uint8_t, 32>> random_ = std::array<std::uint8_t, 32>{0xab};
};

TEST_F(StoreOnDisk, LivesInTheAppFolderAndIsPrivate) {
    // load() finds its folder through this variable, so it has to be set before the first call and
    // stay set for the second load below.
    const varnel_test::ScopedEnv config("XDG_CONFIG_HOME", dir_.path().string());
    auto devices = store::Store::load();
    EXPECT_EQ(devices.file(), file_);
    EXPECT_TRUE(devices.devices().empty());
    ASSERT_TRUE(devices.add(relay_device("dev-1")));
    // Neither the folder nor the file existed before add, so both modes are the ones the store
    // itself gave them.
    EXPECT_EQ(mode_of(file_), 0600u);
    EXPECT_EQ(mode_of(file_.parent_path()), 0700u);
    EXPECT_EQ(store::Store::load().devices(), devices.devices());
    EXPECT_EQ(varnel_test::read_file(file_), store::contents_text({devices.devices(), {}}));
}

TEST_F(StoreOnDisk, WithoutAFileNothingIsWritten) {
    // A default-constructed store has no path: changes succeed but live in memory only.
    store::Store devices;
    ASSERT_TRUE(devices.add(relay_device("dev-1")));
    EXPECT_EQ(devices.devices().size(), 1u);
    EXPECT_FALSE(devices.file());
}

TEST_F(StoreOnDisk, AddsOnlyUnderAFreeWellFormedId) {
    auto devices = fresh();
    ASSERT_TRUE(devices.add(relay_device("dev-1")));
    // This one device takes up two ids, its own lan_00 and its relay id dev-2. Both are refused
    // below.
    ASSERT_TRUE(devices.add(home_device("lan_00", store::RelayDevice{"dev-2", "acct", std::nullopt})));

    struct Case {
        std::string id;
        store::AddRefusal refusal;
    };
    const Case cases[] = {
        {"dev-1", store::AddRefusal::id_taken},  // another device's own id
        {"dev-2", store::AddRefusal::id_taken},  // another device's relay id
        {"lan_00", store::AddRefusal::id_taken}, // a home device's own id
        {"", store::AddRefusal::malformed_id},
        {"dev 3", store::AddRefusal::malformed_id},
        {"../relay", store::AddRefusal::malformed_id},
        {std::string(65, 'a'), store::AddRefusal::malformed_id},
    };
    for (const auto& c : cases) {
        store::Device replacement = relay_device(c.id);
        replacement.name = "Intruder";
        const auto added = devices.add(replacement);
        ASSERT_FALSE(added) << c.id;
        EXPECT_EQ(added.error(), c.refusal) << c.id;
    }
    // 64 characters is the longest id accepted; the case with 65 was malformed. It makes the third
    // stored device beside dev-1 and lan_00.
    EXPECT_TRUE(devices.add(relay_device(std::string(64, 'a'))));
    ASSERT_EQ(on_disk().devices.size(), 3u);
    EXPECT_EQ(on_disk().devices[0], relay_device("dev-1")) << "a stored device is never replaced";
    EXPECT_EQ(fresh().devices(), devices.devices());
}

TEST_F(StoreOnDisk, RemovingQueuesTheRelayIdToRevoke) {
    struct Case {
        std::string name;
        std::string removed;
        std::optional<std::string> revoked;
        std::size_t left;
    };
    // remove returns the id to revoke at the relay and queues the same id. A well-formed id that
    // isn't stored is queued too, while a malformed one, such as the one with a line break, never
    // reaches the file.
    const Case cases[] = {
        {"paired through the relay: its own id", "dev-1", "dev-1", 2},
        {"paired at home and registered: its relay id", "lan_01", "dev-9", 2},
        {"paired at home only: nothing", "lan_02", std::nullopt, 2},
        {"not stored: the id itself", "dev-5", "dev-5", 3},
        {"not stored and malformed: nothing", "dev 5\nforged", std::nullopt, 3},
    };
    for (const auto& c : cases) {
        // Each case starts without a file, otherwise the devices and revocations of the case
        // before would be loaded again. Removing a file that doesn't exist yet is no error.
        fs::remove(file_);
        auto devices = fresh();
        ASSERT_TRUE(devices.add(relay_device("dev-1")));
        ASSERT_TRUE(devices.add(home_device("lan_01", store::RelayDevice{"dev-9", "acct", "tok"})));
        ASSERT_TRUE(devices.add(home_device("lan_02")));

        EXPECT_EQ(devices.remove(c.removed), c.revoked) << c.name;
        const auto kept = on_disk();
        EXPECT_EQ(kept.devices.size(), c.left) << c.name;
        EXPECT_EQ(kept.pending_revokes, c.revoked ? std::vector{*c.revoked} : std::vector<std::string>{})
            << c.name;
    }
}

TEST_F(StoreOnDisk, PendingRevocationsHoldEachIdOnceUntilAnswered) {
    auto devices = fresh();
    devices.queue_revoke("dev-1");
    devices.queue_revoke("dev-2");
    // A repeated id keeps its first place in the queue, and the malformed one after it is dropped
    // without a word to the caller.
    devices.queue_revoke("dev-1");
    devices.queue_revoke("bad id");
    EXPECT_EQ(on_disk().pending_revokes, (std::vector<std::string>{"dev-1", "dev-2"}));
    // The id is returned although it is queued already; the queue on disk doesn't grow.
    EXPECT_EQ(devices.remove("dev-1"), "dev-1");
    EXPECT_EQ(on_disk().pending_revokes, (std::vector<std::string>{"dev-1", "dev-2"}));
    // Only this answer takes an id off the queue. Until then it survives saves and reloads.
    devices.revoked("dev-1");
    EXPECT_EQ(on_disk().pending_revokes, (std::vector<std::string>{"dev-2"}));
    EXPECT_EQ(fresh().pending_revokes(), (std::vector<std::string>{"dev-2"}));
}

TEST_F(StoreOnDisk, FindsDevicesByTheirRelayId) {
    auto devices = fresh();
    ASSERT_TRUE(devices.add(home_device("lan_01")));
    ASSERT_TRUE(devices.add(home_device("lan_02", store::RelayDevice{"dev-9", "acct", std::nullopt})));
    ASSERT_TRUE(devices.add(relay_device("dev-1")));
    // The lookup compares a home device's relay id and never its own id: lan_02 is found as dev-9,
    // but not as lan_02. A device paired through the relay is found by its own id.
    EXPECT_EQ(devices.by_relay_id("lan_01"), nullptr) << "a home-only device has no relay id";
    ASSERT_NE(devices.by_relay_id("dev-9"), nullptr);
    EXPECT_EQ(devices.by_relay_id("dev-9")->device_id, "lan_02");
    ASSERT_NE(devices.by_relay_id("dev-1"), nullptr);
    EXPECT_EQ(devices.by_relay_id("lan_02"), nullptr);
    EXPECT_EQ(devices.by_relay_id("dev-2"), nullptr);
}

TEST_F(StoreOnDisk, RelayRegistrationsAreAskedOncePerAccountAndAnswered) {
    auto devices = fresh();
    ASSERT_TRUE(devices.add(home_device("lan_01")));
    ASSERT_TRUE(devices.add(relay_device("dev-1")));

    // A registration is asked only for a stored device that was paired at home. The other two get
    // no token.
    EXPECT_EQ(devices.relay_ask("dev-1", "acct"), std::nullopt) << "paired through the relay";
    EXPECT_EQ(devices.relay_ask("lan_99", "acct"), std::nullopt) << "not stored";

    const auto token = devices.relay_ask("lan_01", "acct");
    ASSERT_TRUE(token);
    // The token is vdt1_ and the 32 random bytes as 64 lowercase hex digits: ab from the first
    // byte, then 62 zeros.
    EXPECT_TRUE(std::regex_match(*token, std::regex("vdt1_ab0{62}"))) << *token;
    // With other random bytes in place, an equal token can only be the stored one. Asking again
    // for the same account is therefore repeatable, while another account draws a new token and
    // replaces the ask.
    random_->fill(0xcd);
    EXPECT_EQ(devices.relay_ask("lan_01", "acct"), token) << "the same account: the same token";
    const auto other = devices.relay_ask("lan_01", "acct-2");
    ASSERT_TRUE(other);
    EXPECT_TRUE(std::regex_match(*other, std::regex("vdt1_(cd){32}"))) << *other;
    EXPECT_EQ(on_disk().devices[0].relay_asked, (store::RelayAsk{"acct-2", *other}))
        << "the first is forgotten";

    // Without random bytes no token is made, and the earlier ask for acct-2 has to survive the
    // failed attempt.
    random_.reset();
    EXPECT_EQ(devices.relay_ask("lan_01", "acct-3"), std::nullopt) << "no entropy";
    EXPECT_EQ(devices.devices()[0].relay_asked, (store::RelayAsk{"acct-2", *other}));

    // An answer counts only for the account last asked, and with a well-formed id that no other
    // device uses. Each refusal leaves the ask as it was, so the right answer is still accepted
    // afterwards.
    EXPECT_FALSE(devices.relay_answered("lan_01", "acct", "dev-7")) << "another account than asked";
    EXPECT_FALSE(devices.relay_answered("lan_01", "acct-2", "dev-1")) << "another device's id";
    EXPECT_FALSE(devices.relay_answered("lan_01", "acct-2", "dev.7")) << "malformed";
    EXPECT_EQ(devices.devices()[0].relay_asked, (store::RelayAsk{"acct-2", *other}));
    EXPECT_FALSE(devices.devices()[0].relay);

    // Accepting turns the ask into the registration: the token moves from relay_asked to relay
    // beside the new id, and relay_asked is cleared. A second answer then has nothing to match.
    EXPECT_TRUE(devices.relay_answered("lan_01", "acct-2", "dev-7"));
    const auto answered = on_disk().devices[0];
    EXPECT_EQ(answered.relay, (store::RelayDevice{"dev-7", "acct-2", *other}));
    EXPECT_FALSE(answered.relay_asked);
    EXPECT_FALSE(devices.relay_answered("lan_01", "acct-2", "dev-8")) << "nothing asked any more";
}

TEST(StoreKeys, DecodeOnlyWhenBothAreExactly32Bytes) {
    store::Device device = relay_device("dev-1");
    const auto keys = store::keys(device);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->kW2M.bytes()[0], 1);
    EXPECT_EQ(keys->kM2W.bytes()[31], 2);
    // One key at a time is bad while the other is restored to 32 bytes, so each refusal comes from
    // the field under test. 31 and 33 bytes sit on either side of the only length accepted.
    for (const auto& bad : {key_of(31, 1), key_of(33, 1), std::string("not base64"), std::string()}) {
        device.k_w2m = bad;
        EXPECT_FALSE(store::keys(device)) << bad;
        device.k_w2m = key_of(32, 1);
        device.k_m2w = bad;
        EXPECT_FALSE(store::keys(device)) << bad;
        device.k_m2w = key_of(32, 2);
    }
}

TEST_F(StoreOnDisk, AnUnreadableFileIsKeptAsideNotOverwritten) {
    fs::create_directories(file_.parent_path());
    const std::string text = R"({"devices": [{"deviceId": "dev-1", "name": "n", "kW2M": "a", "kM2W": "b"}]})";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the store loads it.
    std::ofstream(file_, std::ios::binary) << text;

    auto devices = fresh();
    EXPECT_TRUE(devices.devices().empty());
    EXPECT_EQ(log_, (std::vector<std::string>{"relay: relay.json couldn't be read (devices[0]: missing field "
                                              "`pairedAt` at line 1 column 14); kept as relay.json.bad"}));
    // += appends to the file name without a separator, and works on a copy, so file_ keeps its
    // value. The text set aside is the original, byte for byte.
    EXPECT_EQ(varnel_test::read_file(fs::path(file_) += ".bad"), text);
    // With the bad file moved out of the way, the store keeps its path and saves a new file there.
    ASSERT_TRUE(devices.add(relay_device("dev-2")));
    EXPECT_EQ(on_disk().devices, std::vector{relay_device("dev-2")});

    log_.clear();
    fs::remove(file_);
    EXPECT_TRUE(fresh().devices().empty());
    std::ofstream(file_, std::ios::binary) << "{}";
    EXPECT_TRUE(fresh().devices().empty());
    EXPECT_TRUE(log_.empty()) << "neither a missing file nor an empty object is a fault";
    EXPECT_EQ(varnel_test::read_file(fs::path(file_) += ".bad"), text) << "nothing else was set aside";
}

TEST_F(StoreOnDisk, AFileThatCanBeNeitherReadNorSetAsideIsLeftAlone) {
    // A directory in the file's place makes reading fail, and a .bad directory that isn't empty
    // makes the rename fail as well.
    fs::create_directories(file_);
    fs::create_directories(fs::path(file_) += ".bad/taken");
    auto devices = fresh();
    EXPECT_EQ(log_,
              (std::vector<std::string>{"relay: relay.json couldn't be read (Is a directory) nor set aside "
                                        "(Directory not empty), so it is not replaced"}));
    // The store gives up its path, so the add below changes memory only and what lies at
    // relay.json stays untouched.
    EXPECT_FALSE(devices.file());
    ASSERT_TRUE(devices.add(relay_device("dev-1")));
    EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(StoreOnDisk, AFailedSaveIsLoggedAndTheChangeKept) {
    fs::create_directories(file_.parent_path());
    auto devices = fresh();
    fs::create_directories(fs::path(file_) += ".tmp"); // the temporary file can't be written
    // add reports whether the device was accepted, not whether it was saved: a failed save shows
    // only in the log.
    ASSERT_TRUE(devices.add(relay_device("dev-1")));
    EXPECT_EQ(devices.devices().size(), 1u);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], fmt::format("relay: couldn't save {}: Is a directory", file_.string()));
    fs::remove(fs::path(file_) += ".tmp");
    // A save writes the whole contents and not just the change, so queueing an unrelated id also
    // brings dev-1 to disk.
    devices.queue_revoke("dev-2");
    EXPECT_EQ(on_disk().devices.size(), 1u) << "the next save writes it";
}

} // namespace
