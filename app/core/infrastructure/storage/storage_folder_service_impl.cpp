#include "core/infrastructure/storage/storage_folder_service_impl.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QFileInfo>

namespace tovrin {

StorageFolderServiceImpl::StorageFolderServiceImpl(std::shared_ptr<PreferenceStore> preferences,
                                                   SupportFolderProvider supportFolder,
                                                   std::shared_ptr<TaggedLogger> logger)
    : m_preferences(std::move(preferences)), m_supportFolder(std::move(supportFolder)), m_logger(std::move(logger)) {}

std::shared_ptr<TaggedLogger> StorageFolderServiceImpl::logger() const {
    return m_logger ? m_logger : AppLogger::tag(QStringLiteral("StorageFolderService"));
}

QCoro::Task<QString> StorageFolderServiceImpl::getEffectiveFolderPath() {
    const std::optional<QString> custom = co_await getCustomFolderPath();
    if (custom) {
        if (QFileInfo(*custom).isDir()) {
            co_return *custom;
        }
        // The folder was deleted or unmounted (or is now a file): the choice is dropped for good so the
        // user is not left writing into a folder that may reappear half-filled later.
        logger()->w(QStringLiteral("Custom storage folder no longer exists — falling back to default"),
                    Json{{"missingPath", *custom}});
        m_preferences->remove(QString::fromLatin1(kFolderPathKey));
    }
    co_return co_await getDefaultFolderPath();
}

QCoro::Task<QString> StorageFolderServiceImpl::getDefaultFolderPath() {
    if (!m_defaultFolder) {
        m_defaultFolder = m_supportFolder();
    }
    // A copy: co_return of a member would move out of the cache.
    QString folder = *m_defaultFolder;
    co_return folder;
}

QCoro::Task<std::optional<QString>> StorageFolderServiceImpl::getCustomFolderPath() {
    std::optional<QString> stored = m_preferences->getString(QString::fromLatin1(kFolderPathKey));
    if (!stored || stored->isEmpty()) {
        co_return std::nullopt;
    }
    co_return stored;
}

QCoro::Task<void> StorageFolderServiceImpl::setCustomFolderPath(std::optional<QString> path) {
    // A choice that is not saved must not count as made: the caller keeps the old folder and its files.
    const bool saved = path ? m_preferences->setString(QString::fromLatin1(kFolderPathKey), *path)
                            : m_preferences->remove(QString::fromLatin1(kFolderPathKey)) &&
                                  m_preferences->remove(QString::fromLatin1(kFolderBookmarkKey));
    if (!saved) {
        throw PreferenceWriteException(QStringLiteral("The storage folder setting could not be saved"));
    }
    co_return;
}

// Desktop Linux and Windows need no access grant for a folder the user picked.
QCoro::Task<void> StorageFolderServiceImpl::ensureAccess() {
    co_return;
}

QCoro::Task<void> StorageFolderServiceImpl::startAccessingFolder(QString path) {
    Q_UNUSED(path);
    co_return;
}

} // namespace tovrin
