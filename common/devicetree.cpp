#include "common/devicetree.h"
