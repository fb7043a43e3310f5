#pragma once
// Where a failure happened, as a source position that names no folder of this computer: the path's tail from
// the package folder on (the folder before the last "src"), each component kept only when it is plainly a
// file or folder name.

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel_redaction {

// "<tail>:<line>:<column>", at most 200 bytes: "/home/alice/code/app/src/view/panel.cpp" at 42, 7 becomes
// "app/src/view/panel.cpp:42:7"; a path without "src" keeps its file name only. A tail too long loses its
// beginning.
std::string location(std::string_view file, std::uint32_t line, std::uint32_t column);

// The kept tail of a path (split at '/' and '\', empty pieces dropped): all of it when its last "src" is its
// first piece, the piece before the last "src" and everything from it on when there is one, else the last
// piece; joined with '/'.
std::string source_path(std::string_view file);

// The piece when it is not empty and only ASCII letters, digits, '.', '_' and '-', else "…".
std::string component(std::string_view piece);

} // namespace varnel_redaction
