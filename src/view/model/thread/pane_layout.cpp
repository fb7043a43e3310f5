/*
 * Splits a column's height between turns and composer, treating negative sizes as zero.
 */
#include "view/model/thread/pane_layout.hpp"

#include <algorithm>
#include <cmath>

namespace varnel_desktop::view::model::thread {

int composer_limit(int height) {
    // Rounds down: 101 pixels allow 55, not 55.55.
    return static_cast<int>(std::floor(std::max(height, 0) * composer_share));
}

PaneSizes pane_sizes(int height, int wanted) {
    height = std::max(height, 0);
    const int composer = std::clamp(wanted, 0, composer_limit(height));
    return {height - composer, composer};
}

} // namespace varnel_desktop::view::model::thread
