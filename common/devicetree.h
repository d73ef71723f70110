// libfdt, as C++ sees it.
#pragma once

extern "C" {
#include <libfdt.h>
}

// libfdt keeps its reads inside a tree, but takes on trust that they are aligned and that each tag leads forward. Where
// they are not, a board would hang. This says whether they are, for a tree with the right magic.
bool devicetree_is_walkable(const void* tree);
