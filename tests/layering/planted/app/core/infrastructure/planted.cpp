// A core file that reaches up into a feature: the include check must name it.

#include "features/demo/demo_service.h"
