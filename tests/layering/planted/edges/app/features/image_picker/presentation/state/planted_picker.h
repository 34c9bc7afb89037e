#pragma once
// An edge on the allowed list: picking asks for permission first. The check must let it pass.
#include "features/permission/domain/planted_permission.h"
