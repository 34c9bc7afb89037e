/*
 * Declares the StorageFolderService implementation whose operations are QCoro coroutines, so a
 * caller has to co_await each one to get its result or its exception. Its preference store,
 * support-folder callback and logger are handed in through the constructor.
 */
#pragma once

#include "core/infrastructure/storage/preference_store.h"
#include "core/infrastructure/storage/storage_folder_service.h"
#include "core/shared/logger/tagged_logger.h"

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class StorageFolderServiceImpl final : public StorageFolderService {
public:
    // Answers the platform's application-support folder.
    using SupportFolderProvider = std::function<QString()>;

    // A null logger logs under the tag "StorageFolderService" of the logger installed at the time.
    StorageFolderServiceImpl(std::shared_ptr<PreferenceStore> preferences, SupportFolderProvider supportFolder,
                             std::shared_ptr<TaggedLogger> logger = nullptr);

    QCoro::Task<QString> getEffectiveFolderPath() override;
    QCoro::Task<QString> getDefaultFolderPath() override;
    QCoro::Task<std::optional<QString>> getCustomFolderPath() override;
    // Takes the path by value, so the coroutine owns its copy across suspensions. std::nullopt and
    // an empty QString are distinct arguments.
    QCoro::Task<void> setCustomFolderPath(std::optional<QString> path) override;
    QCoro::Task<void> ensureAccess() override;
    QCoro::Task<void> startAccessingFolder(QString path) override;

private:
    std::shared_ptr<TaggedLogger> logger() const;

    std::shared_ptr<PreferenceStore> m_preferences;
    SupportFolderProvider m_supportFolder;
    std::shared_ptr<TaggedLogger> m_logger;
    // Starts without a value, which is distinct from holding an empty path.
    std::optional<QString> m_defaultFolder;
};

} // namespace tovrin
