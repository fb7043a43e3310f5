#pragma once
// Whether the app's small animations (spinners, a row's fades) move. Off for screenshots, which then show
// each piece as it looks at rest.

namespace varnel_desktop::view::look {

bool enabled();
void set_enabled(bool on);

} // namespace varnel_desktop::view::look
