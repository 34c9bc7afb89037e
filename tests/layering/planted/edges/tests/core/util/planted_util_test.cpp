// A core test that reaches into a feature: tests follow the rules of the code they test.
#include "core/util/planted_util.h"
#include "features/permission/domain/planted_permission.h"
