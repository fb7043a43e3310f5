/*
 * Writes a crash report from inside a signal handler, where a call that locks or allocates could
 * hang. Installing fills one static block with the folder, header text, loaded images and handler
 * stack, and only then registers the handler. On a signal, the handler walks the stack, builds the
 * report in a fixed buffer, writes it under a temporary name and renames it. The report is a
 * header object on one line and a body object after it, the layout `ips::parse` reads. The buffers
 * have no lock, so a flag admits one writer in the life of the process.
 */
#include "diagnostics/fatal_signals.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/stacktrace/safe_dump_to.hpp>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel_desktop::diagnostics {
namespace {

constexpr std::array fatal_signals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t most_images = 256;
constexpr std::size_t most_frames = 64;
constexpr std::size_t name_size = 256;

// `start` and `end` bound the loaded segments and tell whether an address belongs to the image;
// `base` is what offsets are counted from and may lie below `start`.
struct Image {
    std::uintptr_t base = 0;
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::array<char, name_size> name{};
};

// All of it in static storage, filled at install, only read by the handler.
struct Prepared {
    std::array<char, PATH_MAX> folder{};
    std::array<char, 512> header_tail{}; // `,"app_version":…,"build_version":…}` and the line feed
    std::array<Image, most_images> images{};
    std::size_t image_count = 0;
    std::array<void*, most_frames + 8> frames{};
    // Room for a full report: 256 images at up to 267 bytes take 68,352 and 64 frames at up to 54
    // bytes take 3,456, which with the header stays under 98,304. Raising either limit or
    // `name_size` means checking this again, since a cut report is no longer valid JSON.
    std::array<char, 96 * 1024> out{};
    std::array<char, PATH_MAX + 64> path{};
    std::array<char, PATH_MAX + 64> temporary{};
    alignas(16) std::array<char, 128 * 1024> stack{};
};
Prepared prepared;
std::atomic_flag handling = ATOMIC_FLAG_INIT;

// A fixed buffer written to without allocating; what does not fit is cut.
class Text {
public:
    Text(char* data, std::size_t size) : data_(data), size_(size) {}
    Text& add(std::string_view text) {
        for (const char c : text) {
            // One byte is kept back for the terminator, so the buffer can be passed as a C string
            // after each `add`.
            if (used_ + 1 < size_) {
                data_[used_++] = c;
            }
        }
        data_[used_] = '\0';
        return *this;
    }
    // The digits come out lowest first and are added in reverse. The loop runs at least once, so 0
    // gives "0", and it goes on to `width` with zeros: 7 at width 3 gives "007". `width` must not
    // exceed the 24 places of `digits`.
    Text& number(std::uint64_t value, int width = 1) {
        std::array<char, 24> digits{};
        int count = 0;
        do {
            digits[static_cast<std::size_t>(count++)] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 || count < width);
        while (count > 0) {
            add(std::string_view(&digits[static_cast<std::size_t>(--count)], 1));
        }
        return *this;
    }
    std::string_view view() const { return {data_, used_}; }

private:
    char* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// Only characters that need no escape in JSON and say nothing of a folder.
void copy_plain(std::string_view text, std::array<char, name_size>& out) {
    Text to(out.data(), out.size());
    for (const char c : text) {
        const bool plain = c >= 0x20 && c != '"' && c != '\\' && c != 0x7f;
        to.add(plain ? std::string_view(&c, 1) : std::string_view("_"));
    }
}

int remember_image(dl_phdr_info* info, std::size_t, void*) {
    // A result other than 0 ends the walk of `dl_iterate_phdr`, so images past the limit are not
    // recorded.
    if (prepared.image_count >= most_images) {
        return 1;
    }
    Image& image = prepared.images[prepared.image_count++];
    image.base = info->dlpi_addr;
    // The highest address lets the first loaded segment set `start`. An image without one keeps
    // `start` above `end` and so matches no address.
    image.start = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD) {
            image.start = std::min<std::uintptr_t>(image.start, info->dlpi_addr + segment.p_vaddr);
            image.end =
                std::max<std::uintptr_t>(image.end, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
        }
    }
    // The main program is listed with an empty name and gets a fixed one here.
    const std::string_view name = info->dlpi_name != nullptr && *info->dlpi_name != '\0'
                                      ? std::string_view(info->dlpi_name)
                                      : std::string_view("varnel-desktop");
    copy_plain(name, image.name);
    return 0;
}

const char* signal_name(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    default:
        return "SIGABRT";
    }
}

// The civil date of a day count since the epoch (Howard Hinnant's days-to-civil), computed by hand because
// the time zone functions may lock and allocate.
void add_timestamp(Text& text, std::uint64_t ms) {
    const auto seconds = static_cast<std::int64_t>(ms / 1000);
    const std::int64_t days = seconds / 86400;
    const std::int64_t in_day = seconds % 86400;
    // Day 0 is moved to a count from 1 March of year 0, so a leap day falls at the end of a
    // counted year. For day 0 of the epoch: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10,
    // which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // `mp` counts months from March, so 0 to 9 are March to December, and 10 and 11 are January
    // and February of the next calendar year; hence the extra year below.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const auto n = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
    text.number(n(year), 4).add("-").number(n(month), 2).add("-").number(n(day), 2).add(" ");
    text.number(n(in_day / 3600), 2)
        .add(":")
        .number(n(in_day / 60 % 60), 2)
        .add(":")
        .number(n(in_day % 60), 2);
    // The padding keeps the value right: 5 ms must be ".005", as ".5" would be read back as 500
    // ms. The offset is fixed because the clock counts in UTC.
    text.add(".").number(ms % 1000, 3).add(" +0000");
}

// Null for an address in none of the recorded images, such as code loaded after the handler was
// installed.
const Image* image_of(std::uintptr_t address) {
    for (std::size_t i = 0; i < prepared.image_count; ++i) {
        if (address >= prepared.images[i].start && address < prepared.images[i].end) {
            return &prepared.images[i];
        }
    }
    return nullptr;
}

// Only the thread that runs the handler is written, so it is the sole entry of "threads" and
// "faultingThread" is 0. A frame in no known image becomes an empty object, which keeps its place
// in the list and is read back as "… +0x0".
void add_body(Text& text, int signal, std::size_t frames) {
    text.add(R"({"procName":"varnel-desktop","exception":{"signal":")").add(signal_name(signal));
    text.add(R"("},"faultingThread":0,"usedImages":[)");
    for (std::size_t i = 0; i < prepared.image_count; ++i) {
        text.add(i == 0 ? "" : ",").add(R"({"name":")").add(prepared.images[i].name.data()).add("\"}");
    }
    text.add(R"(],"threads":[{"frames":[)");
    for (std::size_t i = 0; i < frames; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(prepared.frames[i]);
        const Image* image = image_of(address);
        text.add(i == 0 ? "{" : ",{");
        if (image != nullptr) {
            // "usedImages" is written in the order of `prepared.images`, so the position in that
            // array is also the index in the report.
            text.add(R"("imageIndex":)").number(static_cast<std::uint64_t>(image - prepared.images.data()));
            // Counted from the load address, the offset stays the same wherever the image was
            // loaded: base 0x1000 and address 0x1234 give 0x234, written in decimal as 564.
            text.add(R"(,"imageOffset":)").number(address - image->base);
        }
        text.add("}");
    }
    text.add("]}]}");
}

std::uint64_t now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec < 0 ? 0
                          : static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

// Each missing folder of the path, made one by one.
void make_folders(char* path) {
    // Starting at the second character keeps the leading "/" from being cut to an empty path. The
    // path is cut in place at each "/" and mended again, so it must be writable: "/a/b" makes
    // "/a", then "/a/b". A folder that exists only makes `mkdir` fail, which is ignored.
    for (char* at = path + 1; *at != '\0'; ++at) {
        if (*at == '/') {
            *at = '\0';
            ::mkdir(path, 0700);
            *at = '/';
        }
    }
    ::mkdir(path, 0700);
}

// `write` may take only part of the bytes or be interrupted before it takes any, so it is repeated
// with what remains; any other failure gives up without a word to the caller.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

void write_report(int signal) {
    const std::uint64_t at = now_ms();
    const std::size_t frames =
        boost::stacktrace::safe_dump_to(0, prepared.frames.data(), prepared.frames.size() * sizeof(void*));
    Text out(prepared.out.data(), prepared.out.size());
    out.add(R"({"app_name":"varnel-desktop","bug_type":"309","timestamp":")");
    add_timestamp(out, at);
    out.add(prepared.header_tail.data());
    add_body(out, signal, std::min(frames, most_frames));

    // The process id tells apart two processes that fail in the same millisecond.
    Text path(prepared.path.data(), prepared.path.size());
    path.add(prepared.folder.data())
        .add("/varnel-desktop-")
        .number(at, 13)
        .add("-")
        .number(static_cast<std::uint64_t>(::getpid()));
    path.add(".ips");
    // A process that dies halfway through writing leaves a ".tmp" file and no half-written ".ips".
    Text temporary(prepared.temporary.data(), prepared.temporary.size());
    temporary.add(path.view()).add(".tmp");
    make_folders(prepared.folder.data());
    // O_NOFOLLOW refuses a symbolic link under this name, and the mode lets only the user read the
    // report.
    const int fd =
        ::open(prepared.temporary.data(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    write_all(fd, out.view());
    const bool closed = ::close(fd) == 0;
    if (closed) {
        ::rename(prepared.temporary.data(), prepared.path.data());
    }
}

void on_fatal_signal(int signal, siginfo_t*, void*) {
    const int saved_errno = errno;
    // A fault of another kind inside `write_report`, or one on a second thread, finds the flag set
    // and skips to the default action, so it neither starts over nor writes into buffers in use.
    if (!handling.test_and_set()) {
        write_report(signal);
    }
    errno = saved_errno;
    // The default action, once this handler returns (the signal stays blocked until then): a fault that
    // happens again ends the process as it would have without us.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal, &default_action, nullptr);
    ::raise(signal);
}

void prepare(const std::filesystem::path& reports, const ReportHeader& header) {
    Text folder(prepared.folder.data(), prepared.folder.size());
    folder.add(reports.native());
    std::array<char, name_size> version{};
    std::array<char, name_size> build{};
    // These texts go between JSON quotes without escaping, so quotes, backslashes and control
    // characters are replaced beforehand.
    copy_plain(header.version, version);
    copy_plain(header.build, build);
    Text tail(prepared.header_tail.data(), prepared.header_tail.size());
    tail.add(R"(","app_version":")").add(version.data()).add(R"(","build_version":")").add(build.data());
    tail.add("\"}\n");
    // A second install fills the table again from the start instead of adding the same images
    // twice.
    prepared.image_count = 0;
    ::dl_iterate_phdr(remember_image, nullptr);
    // The first walk of a stack loads the unwinder's library: done here, never first in the handler.
    (void)boost::stacktrace::safe_dump_to(0, prepared.frames.data(), prepared.frames.size() * sizeof(void*));
}

} // namespace

void install_fatal_signals(const std::filesystem::path& reports, const ReportHeader& header) {
    prepare(reports, header);
    // After a stack overflow the thread's own stack has no room for the handler, so SA_ONSTACK
    // below moves it to this one. The setting belongs to the thread that calls this function.
    stack_t stack{};
    stack.ss_sp = prepared.stack.data();
    stack.ss_size = prepared.stack.size();
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : fatal_signals) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace varnel_desktop::diagnostics
