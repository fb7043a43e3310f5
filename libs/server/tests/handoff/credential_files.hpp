#pragma once
// The folders and files the credential store's tests lay out: a private data directory with the private
// folder of the connections' credential files, and legacy files written with a chosen mode.

#include "tests/support/server_process.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace varnel_test {

struct CredentialFiles {
    TempDir data;
    std::filesystem::path folder = data.path() / "t3-credentials";
    std::filesystem::path file = folder / "0f6c2b1e-8d5a-4c3e-9b7f-2a1d4e6f8a90.json";

    CredentialFiles() {
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }

    static void write(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0600) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
};

} // namespace varnel_test
