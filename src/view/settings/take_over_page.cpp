#include "view/settings/take_over_page.hpp"

// The page itself is its subclasses'; this file gives the toolkit's generated code for its signal a home.
