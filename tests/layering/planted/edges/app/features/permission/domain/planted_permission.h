#pragma once
// The edge back is on no list: the check must name it.
#include "core/util/planted_util.h"
#include "features/image_picker/presentation/state/planted_picker.h"
