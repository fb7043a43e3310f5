/*
 * Tests a point against each axis on its own, so a point near a corner grabs two edges and one
 * outside grabs none.
 */
#include "view/model/shell/resize_edges.hpp"

namespace varnel_desktop::view::model::shell {

Edges edges_at(int width, int height, int x, int y, int band) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return {};
    }
    Edges edges;
    // With width 10 and band 8, x = 5 fails 5 < 5, so the middle goes to the right edge.
    edges.left = x < band && x < width - x;
    edges.right = !edges.left && x >= width - band;
    edges.top = y < band && y < height - y;
    edges.bottom = !edges.top && y >= height - band;
    return edges;
}

} // namespace varnel_desktop::view::model::shell
