#pragma once
// A feature header may include the core; only the core file beside it is wrong.
#include "core/util/json.h"
