// The engine's C interface with default visibility: the library is built with hidden visibility,
// so these 24 functions are all it exports. Engine sources include this instead of engine_api.h.
#pragma once

#pragma GCC visibility push(default)
#include "engine_api.h"
#pragma GCC visibility pop
