/*
 * Writes a tar file through libarchive, one header per entry in the order given, followed by bytes
 * for regular files only. A file that cannot be opened ends the function through a fatal
 * assertion, while a refused header is recorded as a failure and the loop goes on.
 */
#include "tests/support/raw_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace varnel_test {
namespace {

unsigned type_of(RawEntry::Kind kind) {
    switch (kind) {
    case RawEntry::folder:
        return AE_IFDIR;
    case RawEntry::link:
        return AE_IFLNK;
    case RawEntry::pipe:
        return AE_IFIFO;
    case RawEntry::file:
        break;
    }
    return AE_IFREG;
}

} // namespace

void write_raw_archive(const std::filesystem::path& file, const std::vector<RawEntry>& entries) {
    archive* out = archive_write_new();
    archive_write_set_format_pax_restricted(out);
    ASSERT_EQ(archive_write_open_filename(out, file.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, type_of(e.kind));
        archive_entry_set_perm(entry, e.kind == RawEntry::folder ? 0755 : 0644);
        // A hard link keeps the default kind `file` but carries no bytes: its data_or_target is a
        // name, not contents.
        const bool data = e.kind == RawEntry::file && !e.hard_link;
        if (e.hard_link) {
            archive_entry_set_hardlink(entry, e.data_or_target.c_str());
        } else if (e.kind == RawEntry::link) {
            archive_entry_set_symlink(entry, e.data_or_target.c_str());
        } else if (data) {
            // The header is written ahead of the data and states its length, so the size must be
            // set first.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data_or_target.size()));
        }
        EXPECT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << archive_error_string(out);
        if (data) {
            archive_write_data(out, e.data_or_target.data(), e.data_or_target.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
}

} // namespace varnel_test
