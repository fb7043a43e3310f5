#pragma once
// `varnel-desktop --self-check`: a downloaded copy shows, before it is installed, that it starts on this
// computer and which version it is. The updater runs it and reads the line it prints.
//
//     if (mode.self_check) return upkeep::self_check();

namespace varnel_desktop::upkeep {

// Prints "varnel-desktop self-check ok {version}" and answers 0 when this copy runs from an app folder that
// holds its speech helper; else says why on standard error and answers 1.
int self_check();

} // namespace varnel_desktop::upkeep
