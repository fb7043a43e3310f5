#pragma once
// Speech synthesized for a test, as the server sends it to the speech helper: 16-bit little-endian mono at
// 16 kHz, with half a second of silence either side.

#include <filesystem>
#include <string>

namespace helpers_test {

std::string speech(const std::filesystem::path& dir, const std::string& sentence);

} // namespace helpers_test
