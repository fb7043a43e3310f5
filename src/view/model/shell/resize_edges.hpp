#pragma once
// A frameless window resizes from a thin band of its own along its edges: which edges a point grabs.

namespace varnel_desktop::view::model::shell {

struct Edges {
    bool left = false;
    bool top = false;
    bool right = false;
    bool bottom = false;

    bool any() const { return left || top || right || bottom; }
    friend bool operator==(const Edges&, const Edges&) = default;
};

// The edges of a `width` × `height` window that the point (x, y), in the window's own coordinates, lies
// within `band` pixels of. A window too small for two bands grabs by its nearer edge only.
Edges edges_at(int width, int height, int x, int y, int band);

} // namespace varnel_desktop::view::model::shell
