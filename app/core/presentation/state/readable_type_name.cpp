/*
 * Turns compiler type names into short ones for logs, keeping the raw name as the base if
 * demangling fails.
 */
#include "core/presentation/state/readable_type_name.h"

#include <QRegularExpression>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tovrin {

QString readableTypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so it must be released with free, not
    // delete.
    const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           std::free);
    QString name = status == 0 && demangled ? QString::fromUtf8(demangled.get()) : QString::fromUtf8(type.name());
    static const QRegularExpression qualifier(QStringLiteral(R"((?:\w+|\(anonymous namespace\))::)"));
    // Removes every match, including qualifiers inside template arguments.
    name.remove(qualifier);
    return name;
}

} // namespace tovrin
