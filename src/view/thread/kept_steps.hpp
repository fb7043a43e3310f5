#pragma once
// A finished turn's kept steps under the disclosure header "steps-{capture id}" ("What it did", "What it
// did before stopping", "What it did before it was cancelled"). Open, it shows "Loading…" until they are
// fetched, "Couldn't get it from the computer" after a failed fetch, else one step row per step with its offset
// from the moment the turn was sent and what the agent had written, or "{agent} did nothing it could show".
//
// It holds no state: its owner keeps whether it is open and what was fetched, and fetches them.

#include "api/server_records.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/thread/steps.hpp"

#include <QWidget>
#include <optional>

namespace varnel_desktop::view::thread {

class KeptSteps final : public QWidget {
    Q_OBJECT

public:
    // `kept` is none before a fetch was started.
    KeptSteps(const api::Capture& capture, bool open, const std::optional<model::thread::Kept>& kept,
              const model::look::Palette& palette, QWidget* parent = nullptr);

signals:
    // The header was clicked.
    void toggled();

private:
    QWidget* body(const api::Capture& capture, const std::optional<model::thread::Kept>& kept,
                  const model::look::Palette& palette);
};

} // namespace varnel_desktop::view::thread
