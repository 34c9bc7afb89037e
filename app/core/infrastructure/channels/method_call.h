#pragma once

#include <QString>
#include <QVariant>

namespace tovrin {

// One call on a method channel: the method name and its arguments (any channel value, null when none).
struct MethodCall {
    QString method;
    QVariant arguments;
};

} // namespace tovrin
