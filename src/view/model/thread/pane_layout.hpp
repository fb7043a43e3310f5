#pragma once
// The conversation pane's column: the turn list above, the composer's pane below, which never takes more than
// 55 % of the column's height.

namespace varnel_desktop::view::model::thread {

inline constexpr double composer_share = 0.55;

struct PaneSizes {
    int main = 0;
    int composer = 0;

    friend bool operator==(const PaneSizes&, const PaneSizes&) = default;
};

// The heights of the two for a column `height` pixels high and a composer that wants `wanted` pixels.
PaneSizes pane_sizes(int height, int wanted);
// The most the composer's pane may take of a column this high.
int composer_limit(int height);

} // namespace varnel_desktop::view::model::thread
