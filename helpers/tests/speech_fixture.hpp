#pragma once
// Speech synthesized for a test, as the server sends it to the speech helper: 16-bit little-endian mono at
// 16 kHz, with half a second of silence either side.

#include <filesystem>
#include <string>
#include <string_view>

namespace helpers_test {

std::string speech(const std::filesystem::path& dir, const std::string& sentence);

// Base64 of bytes held in a string, as the server writes audio into a request.
std::string base64_of(std::string_view bytes);

} // namespace helpers_test
