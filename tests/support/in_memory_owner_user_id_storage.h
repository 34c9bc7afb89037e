#pragma once

#include "core/domain/services/user/owner_user_id_storage.h"

#include <QString>

#include <optional>
#include <utility>

namespace tovrin::test {

// The owner's id held in memory: no owner until one is set.
class InMemoryOwnerUserIdStorage final : public OwnerUserIdStorage {
public:
    std::optional<QString> getOwnerUserId() const override { return m_ownerUserId; }
    QCoro::Task<void> setOwnerUserId(QString userId) override {
        m_ownerUserId = std::move(userId);
        co_return;
    }

private:
    std::optional<QString> m_ownerUserId;
};

} // namespace tovrin::test
