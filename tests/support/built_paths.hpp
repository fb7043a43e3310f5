#pragma once

// Where this build put its programs, and where the checkout keeps the tests' data: made by
// cmake/built_paths.cmake, linked through the varnel_built_paths library.
namespace varnel_test::built {
extern const char* const desktop_bin;
extern const char* const stt_bin;
extern const char* const title_bin;
extern const char* const clean_bin;
// Empty in a build without the release tools.
extern const char* const release_sign_bin;
extern const char* const source_dir;
extern const char* const screenshots_dir;
extern const char* const fake_stt;
// The T3 Code double's program, run by Node.js (fake_t3.hpp).
extern const char* const fake_t3;
extern const char* const fake_agents_dir;
extern const char* const platform_fakes;
extern const char* const write_build_info;
// What the window's sanitized runs leave out of the leak report.
extern const char* const lsan_suppressions;
} // namespace varnel_test::built
