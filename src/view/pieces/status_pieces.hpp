#pragma once
// The small status widgets of the main window: a thread's status label, an activity step row, and the hover
// wrapper that tells a capture's journey.
//
// Usage:
//     auto* label = status_label(*status, palette, now, row);
//     auto* step = step_row("kept-a1", 0, kept.step, thread::offset(capture.dispatched_at, kept.at), palette,
//     list);

#include "api/server_records.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/sidebar/row_status.hpp"
#include "view/model/thread/format.hpp"

#include <QWidget>
#include <optional>
#include <string>

namespace varnel_desktop::view::pieces {

// The mark and the word (object names "status-mark", "status-text"), both in the status's colour.
QWidget* status_label(const model::sidebar::RowStatus& status, const model::look::Palette& palette,
                      varnel::time::Clock::time_point now, QWidget* parent);

// "step-{prefix}-{index}": the step's mark, its text on one line, and the offset after it when given.
QWidget* step_row(std::string_view prefix, std::size_t index, const api::ActivityStep& step,
                  const std::optional<std::string>& offset, const model::look::Palette& palette,
                  QWidget* parent);

// `child` inside an element named `id` whose tooltip is the capture's timeline; `label` is its accessibility
// label and `image` says whether the child is an icon rather than text.
QWidget* with_timeline(const QString& id, bool image, const QString& label, const api::Capture& capture,
                       const model::thread::Now& now, QWidget* child, QWidget* parent);

} // namespace varnel_desktop::view::pieces
