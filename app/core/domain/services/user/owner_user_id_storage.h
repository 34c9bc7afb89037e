#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Remembers which user is this device's owner.
class OwnerUserIdStorage {
public:
    virtual ~OwnerUserIdStorage() = default;

    // Answers from the loaded preferences at once; never fails.
    virtual std::optional<QString> getOwnerUserId() const = 0;
    virtual QCoro::Task<void> setOwnerUserId(QString userId) = 0;
};

} // namespace tovrin
