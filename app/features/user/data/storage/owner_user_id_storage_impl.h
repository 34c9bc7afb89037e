#pragma once

#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/logger/tagged_logger.h"

#include <memory>

namespace tovrin {

class OwnerUserIdStorageImpl final : public OwnerUserIdStorage {
public:
    static constexpr const char* kOwnerUserIdKey = "auth.owner_user_id";

    explicit OwnerUserIdStorageImpl(std::shared_ptr<PreferenceStore> preferences);

    std::optional<QString> getOwnerUserId() const override;
    // Logs the first write and warns about a change of owner; rewriting the same id is silent.
    QCoro::Task<void> setOwnerUserId(QString userId) override;

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
