#pragma once
// Tar archives written entry by entry as the test says, including entries no honest archive holds (absolute
// paths, `..`, links out, hard links, pipes), to test what unpacking refuses.

#include <filesystem>
#include <string>
#include <vector>

namespace varnel_test {

struct RawEntry {
    enum Kind { file, folder, link, pipe };
    std::string name;
    Kind kind = file;
    std::string data_or_target; // a file's bytes, a link's target
    bool hard_link = false;     // a hard link to the entry named by data_or_target
};

// Writes the archive (unsigned) to `file`.
void write_raw_archive(const std::filesystem::path& file, const std::vector<RawEntry>& entries);

} // namespace varnel_test
