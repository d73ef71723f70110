// Forced into every compilation for the board.
//
// The image has no relocations. Hidden symbols are reached relative to the running code, so they work at any address
// from the first instruction on.
#pragma once

#pragma GCC visibility push(hidden)
