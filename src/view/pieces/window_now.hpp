#pragma once
// The "now" the window's times are shown for: the system's clock and time zone, and the locale Qt reads from
// the user's settings (or the one a test has set as the default).

#include "view/model/thread/format.hpp"

namespace varnel_desktop::view::pieces {

model::thread::Now window_now();

} // namespace varnel_desktop::view::pieces
