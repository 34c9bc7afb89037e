#pragma once

#include <QString>

#include <typeinfo>

namespace tovrin {

// The demangled name of a type with every namespace (and enclosing class) qualifier removed, so
// "tovrin::(anonymous namespace)::GraphCubit" reads "GraphCubit" in logs.
QString readableTypeName(const std::type_info& type);

} // namespace tovrin
