#pragma once
// The pairing panel drawn from its plain form: its sentences, big codes, home-network address and success
// line in their sizes and colours, then its buttons. The setup card and the Settings screen show the same
// panel; each hands the buttons' commands on to the agent.
//
// Usage:
//     auto* panel = pieces::pairing_panel_view(model::setup::panel(state, now), palette,
//                                              [agent](const relay::Command& c) { agent->command(c); },
//                                              parent);

#include "relay/command.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/setup/pairing_panel.hpp"

#include <QWidget>
#include <functional>

namespace varnel_desktop::view::pieces {

using SendCommand = std::function<void(const relay::Command&)>;

// A widget named "pairing-panel"; a button's click calls `send` with its command and changes nothing else.
QWidget* pairing_panel_view(const model::setup::Panel& panel, const model::look::Palette& palette,
                            SendCommand send, QWidget* parent);

} // namespace varnel_desktop::view::pieces
