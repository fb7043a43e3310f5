#pragma once
// A fatal error on request, for the tests of the crash hook: built into test builds only, never into a
// release. `VARNEL_TEST_CRASH` set to "exception" throws out of the main thread, "thread" out of a named
// thread, "signal" raises SIGSEGV;
// anything else, or nothing, does nothing.

namespace varnel_desktop {

void crash_if_asked();

} // namespace varnel_desktop
