#pragma once

#include <QString>

namespace tovrin {

// Fields that never leave the device in a change record (or a shared project).
class SensitiveFieldPolicy {
public:
    static bool isSensitive(const QString& objectType, const QString& field) {
        return objectType == QLatin1String("users") && field == QLatin1String("password");
    }
};

} // namespace tovrin
