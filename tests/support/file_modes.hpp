#pragma once
// What tests of private files and folders look at: a path's permission bits, and the process's umask held
// for a scope (programs started meanwhile inherit it).

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace varnel_test {

// The permission bits of `path` itself (a link is not followed).
inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat found {};
    EXPECT_EQ(::lstat(path.c_str(), &found), 0) << path;
    return found.st_mode & 07777;
}

class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t previous_;
};

} // namespace varnel_test
