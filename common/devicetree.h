// libfdt, as C++ sees it.
#pragma once

extern "C" {
#include <libfdt.h>
}
