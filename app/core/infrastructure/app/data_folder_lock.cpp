/*
 * Takes the data folder's lock without waiting and sorts the result into three outcomes, keeping
 * the holder's process id or an error text for the caller to read afterwards.
 */
#include "core/infrastructure/app/data_folder_lock.h"

#include <QLockFile>

namespace tovrin {

DataFolderLock::DataFolderLock(const QString& folder) : m_folder(folder) {}

DataFolderLock::~DataFolderLock() = default;

QString DataFolderLock::lockFilePath() const {
    return m_folder + QLatin1Char('/') + QString::fromLatin1(kLockFileName);
}

DataFolderLock::Outcome DataFolderLock::tryAcquire() {
    // A repeated call keeps the lock already held; making a new lock object here would destroy the
    // old one and so release the folder.
    if (m_lock && m_lock->isLocked()) {
        return Outcome::acquired;
    }
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // Only a dead holder makes a lock stale, however long a live instance has run.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        return Outcome::acquired;
    }
    switch (m_lock->error()) {
    case QLockFile::LockFailedError: {
        QString host;
        QString application;
        // The process id is best effort: an unreadable lock file still means the folder is in use,
        // with 0 for the holder.
        if (!m_lock->getLockInfo(&m_holderPid, &host, &application)) {
            m_holderPid = 0;
        }
        return Outcome::inUse;
    }
    case QLockFile::PermissionError:
        m_errorText = QStringLiteral("no permission to create %1").arg(lockFilePath());
        return Outcome::failed;
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    m_errorText = QStringLiteral("could not create %1").arg(lockFilePath());
    return Outcome::failed;
}

} // namespace tovrin
