/*
 * Takes an update from download to a running app, with State as the thread between the steps.
 * prepare fills a staging folder through fill, which downloads, verifies, unpacks, copies and
 * tries out the new version. swap_in exchanges it with the installed app and records a pending
 * update; at_start acts on that record at the next starts, choosing between watching the new
 * version and going back. confirm ends the trial, and roll_back undoes the swap. prepare and
 * swap_in save their record before the disk work it describes, so a process that dies midway
 * leaves something to clean up from.
 */
#include "upkeep/install/installation.hpp"

#include "common/encoding.hpp"
#include "platform/logs/agent_log.hpp"
#include "platform/processes/run.hpp"
#include "prefs/private_file.hpp"
#include "upkeep/install/archive.hpp"
#include "upkeep/install/fd.hpp"
#include "upkeep/install/manifest.hpp"
#include "upkeep/install/staging.hpp"
#include "upkeep/install/tools.hpp"
#include "upkeep/install/trusted_key.hpp"
#include "upkeep/release/client.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnel_desktop::upkeep::install {
namespace {

namespace fs = std::filesystem;
namespace http = varnel::http_client;

void log(std::string_view text) {
    platform::logs::agent_log::line(fmt::format("update: {}", text));
}

fs::path work_of(const ReleaseChannel& channel) {
    return channel.settings / work_folder;
}

[[nodiscard]] std::string larger_than(const Checks& checks) {
    return fmt::format("the update is larger than {} MB", checks.download_limit / (1024 * 1024));
}

// A write may take only part of the bytes, so the rest is offered again. After false the caller
// reads errno, so nothing may come in between.
[[nodiscard]] bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// What went wrong in the middle of a download, told apart from the client's own failures.
struct Download {
    int status = 0;
    bool too_large = false;
    std::optional<std::string> write_error;
    std::uint64_t received = 0;
    varnel::crypto::Sha256 hasher;
};

// The body is hashed and written as it arrives.
[[nodiscard]] std::expected<void, std::string>
download_into(int fd, const release::Client& client, const release::Release& release, const Checks& checks) {
    Download d;
    const http::BodyReader reader{
        .head = [&](int status) { return (d.status = status) == 200; },
        .body =
            [&](std::string_view bytes) {
                // Counted before writing, so the piece that crosses the limit is not written,
                // while a body of exactly the limit passes.
                d.received += bytes.size();
                if (d.received > checks.download_limit) {
                    d.too_large = true;
                    return false;
                }
                d.hasher.update(varnel::crypto::bytes_of(bytes));
                if (!write_all(fd, bytes)) {
                    d.write_error = std::strerror(errno);
                    return false;
                }
                return true;
            },
        .fields =
            [&](const std::vector<http::Header>& fields) {
                for (const auto& field : fields) {
                    // An announced size can fail the download, but the count in the body is what
                    // holds. A length that isn't a number, or is too big for 64 bits, doesn't
                    // parse and is passed over.
                    std::uint64_t length = 0;
                    const auto& v = field.value;
                    if (strcasecmp(field.name.c_str(), "Content-Length") == 0 &&
                        std::from_chars(v.data(), v.data() + v.size(), length).ec == std::errc{} &&
                        length > checks.download_limit) {
                        d.too_large = true;
                    }
                }
            },
    };
    const auto streamed = client.stream(reader);
    // The order gives the user the real cause. A callback that stops the stream can make streamed
    // an error as well, so what the callbacks noted in d is looked at first: a 404 is reported as
    // a status and not as a broken transfer.
    if (d.too_large) {
        return std::unexpected(larger_than(checks));
    }
    if (d.status != 0 && d.status != 200) {
        return std::unexpected(release::failed("couldn't download the update", d.status));
    }
    if (d.write_error) {
        return std::unexpected(fmt::format("couldn't write the update: {}", *d.write_error));
    }
    if (!streamed) {
        return std::unexpected(release::failed("couldn't download the update", streamed.error()));
    }
    // The digest was built from the same bytes that were written, so the file needn't be read
    // again. It is compared as text, so both sides must use the same letter case.
    if (varnel::encoding::hex(d.hasher.finish()) != release.sha256) {
        return std::unexpected("the download isn't the file the release list names (its checksum differs)");
    }
    if (::fsync(fd) != 0) {
        return std::unexpected(fmt::format("couldn't write the update: {}", std::strerror(errno)));
    }
    return {};
}

// The list of what scripts/install placed outside the app folder goes with the folder, so that uninstalling
// the updated copy still finds every link it made.
[[nodiscard]] std::expected<void, std::string> keep_installed_files(const fs::path& from,
                                                                    const fs::path& to) {
    const auto list = from / installed_files_list;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(list, error))) {
        return {};
    }
    fs::copy_file(list, to / installed_files_list, fs::copy_options::overwrite_existing, error);
    if (error) {
        return std::unexpected(
            fmt::format("couldn't keep the list of installed files ({})", error.message()));
    }
    return {};
}

// The download, its checks and the copy, whose every failure ends in the caller's clean-up.
[[nodiscard]] std::expected<void, std::string> fill(const ReleaseChannel& channel,
                                                    const release::Release& release, const fs::path& staging,
                                                    const Checks& checks) {
    // The steps rely on their order. The caller has cleared the work folder, which O_EXCL below
    // needs, and nothing from the download is run until its signature, folder and version have
    // been checked.
    const auto work = work_of(channel);
    if (auto made = prefs::private_dir(work); !made) {
        return std::unexpected(fmt::format("couldn't make {}: {}", work.string(), made.error().message()));
    }
    const auto client = release::client(release.url, checks.download_time_out, checks.read_time_out);
    if (!client) {
        return std::unexpected(client.error());
    }
    const auto download = work / download_file;
    {
        const Fd fd(::open(download.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            return std::unexpected(
                fmt::format("couldn't write {}: {}", download.string(), std::strerror(errno)));
        }
        if (auto got = download_into(fd.get(), *client, release, checks); !got) {
            std::error_code ignored;
            fs::remove(download, ignored);
            return got;
        }
    }
    // unpack checks the signature again on the descriptor it reads from; this earlier check gives
    // a wrong file its own message.
    if (auto verified = verify_archive(download, checks.key); !verified) {
        return std::unexpected(fmt::format("the download isn't a Varnel release ({})", verified.error()));
    }
    const auto unpacked = unpack(download, checks.key, work);
    if (!unpacked) {
        return std::unexpected(fmt::format("couldn't open the archive ({})", unpacked.error()));
    }
    // Unpacking happens in the settings folder but the swap beside the app, so the new version is
    // copied over to the staging folder.
    if (auto copied = install::copy(*unpacked, staging / staged_app); !copied) {
        return std::unexpected(fmt::format("couldn't copy the new Varnel ({})", copied.error()));
    }
    if (auto checked = check(channel, staging / staged_app, release.version, checks); !checked) {
        return checked;
    }
    // Added only after check, so the folder is verified as it was released, without a file from
    // this computer in it.
    if (auto kept = keep_installed_files(channel.app, staging / staged_app); !kept) {
        return kept;
    }
    return self_check(staging / staged_app, release.version, checks);
}

[[nodiscard]] std::string status_text(int status) {
    // Tells a program that ended by itself from one that was killed: on Linux a raw status of 256
    // gives exit status 1, and 9 gives signal 9.
    if (WIFEXITED(status)) {
        return fmt::format("exit status: {}", WEXITSTATUS(status));
    }
    return fmt::format("signal: {}", WTERMSIG(status));
}

[[nodiscard]] std::string_view trimmed(std::string_view line) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto start = line.find_first_not_of(blanks);
    if (start == std::string_view::npos) {
        return {};
    }
    return line.substr(start, line.find_last_not_of(blanks) - start + 1);
}

} // namespace

std::expected<Checks, std::string> Checks::built_in() {
    auto key = trusted_key();
    if (!key) {
        return std::unexpected(key.error());
    }
    return Checks{.key = *key};
}

std::expected<Staged, std::string> prepare(const ReleaseChannel& channel, const release::Release& release,
                                           State& state, const Checks& checks) {
    // The state has room for one staging folder, so an earlier one is removed before its place is
    // taken; otherwise nothing would remember it.
    if (state.staging) {
        remove_staging(channel.app, *state.staging);
        state.staging.reset();
        state.note(channel.settings);
    }
    if (!clear_work(channel)) {
        return std::unexpected("an earlier download is still there and can't be taken away yet");
    }
    const auto staging = new_staging(channel.app);
    if (!staging) {
        return std::unexpected(staging.error());
    }
    // Saved before the folder is filled: if the process dies during the download, at_start finds
    // the record and removes the folder. If the record can't be saved, the folder goes at once.
    state.staging = *staging;
    if (auto saved = state.save(channel.settings); !saved) {
        state.staging.reset();
        remove_staging(channel.app, *staging);
        return std::unexpected(saved.error());
    }
    const auto filled = fill(channel, release, *staging, checks);
    static_cast<void>(
        clear_work(channel)); // a folder it leaves is logged, and the next preparation clears it
    if (!filled) {
        discard_staging(channel, state);
        return std::unexpected(filled.error());
    }
    return Staged{.folder = *staging, .version = release.version};
}

std::expected<void, std::string> check(const ReleaseChannel& channel, const fs::path& app,
                                       const release::Version& listed, const Checks& checks) {
    if (auto verified = verify_folder(app, checks.key); !verified) {
        return std::unexpected(fmt::format("the download isn't a Varnel release ({})", verified.error()));
    }
    const auto version = bundle_version(app);
    if (!version) {
        return std::unexpected("the download doesn't say which version it is");
    }
    if (*version != listed) {
        return std::unexpected(fmt::format("the download is Varnel {}, not the {} the release list names",
                                           version->shown(), listed.shown()));
    }
    // Matching the list isn't enough, since the list may name an old release. With 1.1 running, a
    // listed and downloaded 1.0 passes the test above and fails here, and so does another 1.1.
    if (*version <= channel.version) {
        return std::unexpected(
            fmt::format("the download is Varnel {}, which isn't newer than this one", version->shown()));
    }
    return {};
}

std::expected<void, std::string> self_check(const fs::path& app, const release::Version& expected,
                                            const Checks& checks) {
    const auto ran = platform::processes::run(
        {app / "bin/varnel-desktop", {"--self-check"}},
        std::chrono::duration_cast<std::chrono::milliseconds>(checks.self_check_time_out));
    if (!ran) {
        return std::unexpected(fmt::format("the new version couldn't be started ({})", ran.error()));
    }
    if (!ran->success()) {
        return std::unexpected(
            fmt::format("the new version doesn't start on this computer ({})", status_text(ran->status)));
    }
    const auto wanted = fmt::format("varnel-desktop self-check ok {}", expected.text());
    std::string_view rest = ran->out;
    while (!rest.empty()) {
        // A last line without a newline gives npos; substr then takes all that is left, and rest
        // becomes empty, which ends the loop.
        const auto end = rest.find('\n');
        if (trimmed(rest.substr(0, end)) == wanted) {
            return {};
        }
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return std::unexpected("the new version doesn't say it's the one that was downloaded");
}

std::expected<void, std::string> swap_in(const ReleaseChannel& channel, const Staged& staged, State& state,
                                         bool server_answered) {
    if (!is_staging(channel.app, staged.folder)) {
        return std::unexpected("the update that was ready has gone");
    }
    // The record turns from staging to pending before the folders change places. backup names the
    // staging folder because the exchange leaves the replaced version in it. Should the process
    // die between the save and the exchange, at_start sees a running version other than the
    // pending one and drops the folder.
    state.staging.reset();
    state.pending = Pending{.version = staged.version,
                            .from = channel.version,
                            .backup = staged.folder,
                            .starts = 0,
                            .healthy_before = server_answered};
    auto swapped = state.save(channel.settings);
    if (swapped) {
        if (auto exchanged = exchange(staged.folder / staged_app, channel.app); !exchanged) {
            swapped = std::unexpected(
                fmt::format("couldn't replace {} ({})", channel.app.string(), exchanged.error().message()));
        }
    }
    // The save or the exchange failed and the old app is still in place, so the update goes back
    // to being staged and can be tried again.
    if (!swapped) {
        state.pending.reset();
        state.staging = staged.folder;
        state.note(channel.settings);
        return std::unexpected(swapped.error());
    }
    return {};
}

AtStart at_start(const ReleaseChannel& channel, State& state, const Checks& checks) {
    const State loaded = state;
    if (state.staging) {
        remove_staging(channel.app, *state.staging);
        state.staging.reset();
    }
    auto outcome = AtStart::nothing;
    if (auto pending = std::exchange(state.pending, std::nullopt)) {
        // The running version isn't the new one: the swap never took place, or it was undone
        // without being noted. The backup folder then holds the copy that isn't in use.
        if (pending->version != channel.version) {
            remove_staging(channel.app, pending->backup);
        } else {
            ++pending->starts;
            state.pending = *pending;
            // The count includes this start. With the default of 3, starts 1 to 3 are watched and
            // the 4th goes back.
            if (pending->starts <= channel.timing.unconfirmed_starts) {
                outcome = AtStart::watch;
            } else if (auto back = roll_back(channel, state, "it kept stopping", checks); back) {
                outcome = AtStart::restart;
            } else {
                log(fmt::format("couldn't go back to the version before: {}", back.error()));
            }
        }
    }
    // The raised count is noted before the app goes on, so a start that crashes later still
    // counts.
    if (state != loaded) {
        state.note(channel.settings);
    }
    return outcome;
}

void confirm(const ReleaseChannel& channel, State& state) {
    const auto pending = std::exchange(state.pending, std::nullopt);
    if (!pending) {
        return;
    }
    // The backup is removed only once the saved state no longer calls the update pending. The
    // other way round, a record on disk could send a later start back to a folder that is gone.
    if (auto saved = state.save(channel.settings); saved) {
        remove_staging(channel.app, pending->backup);
        log(fmt::format("Varnel {} is running; the update is done", pending->version.shown()));
    } else {
        log(fmt::format(
            "Varnel {} is running, but that couldn't be noted ({}); the version before stays beside it "
            "for now",
            pending->version.shown(), saved.error()));
    }
}

std::expected<release::Version, std::string> roll_back(const ReleaseChannel& channel, State& state,
                                                       std::string why, const Checks& checks) {
    // Taken out at once, so the same update isn't rolled back twice, whether or not this attempt
    // succeeds.
    const auto pending = std::exchange(state.pending, std::nullopt);
    if (!pending) {
        return std::unexpected("no update is pending");
    }
    const auto kept = pending->backup / staged_app;
    // Runs on the spot and stops at the first failure. The exchange comes last, so a failed check
    // leaves the installed app untouched.
    const auto put_back = [&]() -> std::expected<void, std::string> {
        if (!is_staging(channel.app, pending->backup)) {
            return std::unexpected("the version before isn't there any more");
        }
        // The previous folder is started again at once: only our own signed one.
        if (auto verified = verify_folder(kept, checks.key); !verified) {
            return std::unexpected(
                fmt::format("the version before isn't a Varnel release ({})", verified.error()));
        }
        if (bundle_version(kept) != pending->from) {
            return std::unexpected("the version kept isn't the one that was replaced");
        }
        if (auto exchanged = exchange(kept, channel.app); !exchanged) {
            return std::unexpected(
                fmt::format("couldn't replace {} ({})", channel.app.string(), exchanged.error().message()));
        }
        return {};
    }();
    // The new version is marked as failed only when the old one is really back in place.
    if (put_back) {
        state.fail(pending->version, why);
    }
    state.note(channel.settings);
    if (!put_back) {
        // The previous folder stays beside the app until a rollback has put it back: it may be the only copy
        // of a version that runs.
        return std::unexpected(put_back.error());
    }
    remove_staging(channel.app, pending->backup);
    log(fmt::format("Varnel {} didn't start properly ({}); back on {}", pending->version.shown(), why,
                    pending->from.shown()));
    return pending->from;
}

bool clear_work(const ReleaseChannel& channel) {
    const auto work = work_of(channel);
    struct stat st {};
    // lstat doesn't follow a link, so a link in the folder's place is removed itself and not what
    // it points to. Nothing there counts as cleared; another error, such as a missing permission,
    // doesn't.
    if (::lstat(work.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
        fs::remove_all(work, ec);
    } else {
        fs::remove(work, ec);
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        log(fmt::format("couldn't clear {} ({})", work.string(), ec.message()));
        return false;
    }
    return true;
}

void discard_staging(const ReleaseChannel& channel, State& state) {
    if (!state.staging) {
        return;
    }
    // Removed first and noted afterwards, so until the record is gone at_start can still find what
    // is left.
    remove_staging(channel.app, *state.staging);
    state.staging.reset();
    state.note(channel.settings);
}

} // namespace varnel_desktop::upkeep::install
