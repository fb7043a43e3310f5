/*
 * Keeps the paired devices and the relay ids still to be revoked in memory and writes the whole
 * record out after each change. file_ doubles as permission to save: while it is unset, changes
 * last only as long as the process. The store takes no lock of its own, so callers must serialise
 * access. The pointers its lookups return lead into the device list and must not be kept across an
 * add or a remove.
 */
#include "relay/store/store.hpp"

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "platform/files/file_text.hpp"
#include "platform/files/folders.hpp"
#include "platform/logs/agent_log.hpp"
#include "prefs/private_file.hpp"
#include "relay/pairing/ids.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace varnel_desktop::relay::store {
namespace {

// Fills all 32 bytes or gives none, so no token is ever made from a partly random buffer.
std::optional<std::array<std::uint8_t, 32>> entropy() {
    std::array<std::uint8_t, 32> out{};
    if (::getentropy(out.data(), out.size()) != 0) {
        return std::nullopt;
    }
    return out;
}

template <std::size_t N> bool decode_into(std::string_view text, std::span<std::uint8_t, N> out) {
    auto bytes = varnel::encoding::from_base64(text);
    // The length must match exactly; a shorter or longer key is refused and `out` stays untouched.
    if (!bytes || bytes->size() != N) {
        return false;
    }
    std::ranges::copy(*bytes, out.begin());
    // The decoded bytes are key material, and freeing the buffer alone would leave them in memory.
    varnel::crypto::wipe(*bytes);
    return true;
}

std::string shown(const std::filesystem::path& path) {
    return varnel::text::from_bytes_lossy(path.native());
}

// Flushes what is there to the disk, errors ignored: the file or folder is only being made to last.
void flush(const std::filesystem::path& path, int flags) {
    // A bare file name has an empty parent path, which stands for the current folder.
    const int fd = ::open(path.empty() ? "." : path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Moves an unreadable file out of the way of the next save; false when it can't be moved.
bool set_aside(const std::filesystem::path& file, std::string_view reason, const Store::Log& log) {
    std::filesystem::path kept = file;
    // A rename replaces its target, so an earlier .bad file is lost and the latest one kept.
    kept += ".bad";
    const std::string name = shown(file.filename());
    flush(file, O_RDONLY | O_NOFOLLOW);
    const bool moved = ::rename(file.c_str(), kept.c_str()) == 0;
    // Read at once, because the flush below may overwrite errno.
    const int error = errno;
    flush(file.parent_path(), O_RDONLY | O_DIRECTORY);
    if (!moved) {
        log(fmt::format("relay: {} couldn't be read ({}) nor set aside ({}), so it is not replaced", name,
                        reason, std::error_code(error, std::system_category()).message()));
        return false;
    }
    log(fmt::format("relay: {} couldn't be read ({}); kept as {}.bad", name, reason, name));
    return true;
}

} // namespace

std::optional<Keys> keys(const Device& device) {
    Keys out;
    if (!decode_into(device.k_w2m, out.kW2M.writable()) || !decode_into(device.k_m2w, out.kM2W.writable())) {
        return std::nullopt;
    }
    return out;
}

// A device paired through the relay is known there by its own id; a home-paired one has a relay id
// only after relay_answered has recorded it. The view points into the device and dies with it.
std::optional<std::string_view> relay_id(const Device& device) {
    if (!device.local) {
        return device.device_id;
    }
    if (device.relay) {
        return device.relay->id;
    }
    return std::nullopt;
}

Store::Store() : random_(entropy), log_(default_log()) {}

Store::Log Store::default_log() {
    return [](std::string_view line) { platform::logs::agent_log::line(line); };
}

Store Store::load() {
    if (const auto folder = platform::files::app_folder()) {
        return load_from(*folder / file_name);
    }
    // Without an app folder the store starts empty and save does nothing.
    return {};
}

Store Store::load_from(const std::filesystem::path& file, Log log) {
    Store store;
    store.log_ = std::move(log);
    const auto text = platform::files::file_text(file);
    // A missing file is a normal first start: the store is empty but may save. Other read errors
    // fall through and are treated like contents that don't decode.
    if (!text && text.error() == std::errc::no_such_file_or_directory) {
        store.file_ = file;
        return store;
    }
    records::Decoded<Contents> contents =
        text ? read_contents(*text)
             : records::Decoded<Contents>(std::unexpected(records::ReadError{text.error().message()}));
    if (contents) {
        store.contents_ = std::move(*contents);
        store.file_ = file;
    } else if (set_aside(file, contents.error().text, store.log_)) {
        store.file_ = file;
    }
    return store;
}

void Store::save() const {
    if (!file_) {
        return;
    }
    // A failed write is logged and the change stays in memory; the next save writes everything
    // again and so makes up for it.
    if (auto written = prefs::write_private(*file_, contents_text(contents_)); !written) {
        log_(fmt::format("relay: couldn't save {}: {}", shown(*file_), written.error().message()));
    }
}

std::expected<void, AddRefusal> Store::add(Device device) {
    if (!pairing::well_formed_id(device.device_id)) {
        return std::unexpected(AddRefusal::malformed_id);
    }
    if (!id_is_free(device.device_id)) {
        return std::unexpected(AddRefusal::id_taken);
    }
    contents_.devices.push_back(std::move(device));
    save();
    return {};
}

// Decides what to revoke before erasing. A known device gives its relay id, or nothing if it is
// home-paired and has none; an unknown but well-formed id is queued as it stands, so the relay can
// still be told to drop it.
std::optional<std::string> Store::remove(std::string_view device_id) {
    std::optional<std::string> revoke;
    if (const Device* found = find(device_id)) {
        if (const auto id = relay_id(*found)) {
            // Copied, since the view leads into the device erased below.
            revoke = std::string(*id);
        }
    } else if (pairing::well_formed_id(device_id)) {
        revoke = std::string(device_id);
    }
    std::erase_if(contents_.devices, [&](const Device& d) { return d.device_id == device_id; });
    if (!revoke) {
        save();
        return std::nullopt;
    }
    // Saves as well, so the removal and its revocation reach the disk in one write.
    queue_revoke(*revoke);
    return revoke;
}

void Store::queue_revoke(std::string_view relay_id) {
    auto& queue = contents_.pending_revokes;
    if (pairing::well_formed_id(relay_id) && std::ranges::find(queue, relay_id) == queue.end()) {
        queue.emplace_back(relay_id);
    }
    // Runs even when the id is malformed or queued already, because remove relies on it to save
    // the erased device.
    save();
}

void Store::revoked(std::string_view relay_id) {
    std::erase(contents_.pending_revokes, relay_id);
    save();
}

const Device* Store::by_relay_id(std::string_view id) const {
    // A home-paired device without a relay id compares as none and matches no id.
    const auto found =
        std::ranges::find_if(contents_.devices, [&](const Device& d) { return relay_id(d) == id; });
    return found == contents_.devices.end() ? nullptr : &*found;
}

Device* Store::find(std::string_view device_id) {
    const auto found =
        std::ranges::find_if(contents_.devices, [&](const Device& d) { return d.device_id == device_id; });
    return found == contents_.devices.end() ? nullptr : &*found;
}

Device* Store::find_home(std::string_view device_id) {
    const auto found = std::ranges::find_if(
        contents_.devices, [&](const Device& d) { return d.local && d.device_id == device_id; });
    return found == contents_.devices.end() ? nullptr : &*found;
}

// Checks relay ids and device ids alike, since a home-paired device can have one of each and a new
// id must clash with neither.
bool Store::id_is_free(std::string_view id) const {
    return pairing::well_formed_id(id) && by_relay_id(id) == nullptr &&
           std::ranges::none_of(contents_.devices, [&](const Device& d) { return d.device_id == id; });
}

std::optional<std::string> Store::relay_ask(std::string_view device_id, std::string_view account) {
    Device* device = find_home(device_id);
    if (device == nullptr) {
        return std::nullopt;
    }
    // Asking again for the same account returns the same token, so a retry after a lost answer
    // still matches; another account replaces the ask.
    if (device->relay_asked && device->relay_asked->account == account) {
        return device->relay_asked->token;
    }
    const auto random = random_();
    if (!random) {
        return std::nullopt;
    }
    // 32 random bytes become 64 hex digits after the prefix.
    std::string token = std::string(device_token_prefix) + varnel::encoding::hex(*random);
    device->relay_asked = RelayAsk{std::string(account), token};
    // Saved before the token is returned, so an answer arriving after a restart still finds its
    // ask.
    save();
    return token;
}

bool Store::relay_answered(std::string_view device_id, std::string_view account, std::string_view relay_id) {
    if (!id_is_free(relay_id)) {
        return false;
    }
    Device* device = find_home(device_id);
    // The answer must belong to the ask still open: one for an account asked about earlier is
    // dropped.
    if (device == nullptr || !device->relay_asked || device->relay_asked->account != account) {
        return false;
    }
    // The token moves from the ask to the relay record, where relay_handover finds it; the emptied
    // ask is then cleared, so a second answer is refused.
    device->relay =
        RelayDevice{std::string(relay_id), std::string(account), std::move(device->relay_asked->token)};
    device->relay_asked.reset();
    save();
    return true;
}

} // namespace varnel_desktop::relay::store
