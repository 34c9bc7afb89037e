#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace tovrin {

// Keeps one running instance per data folder: two instances writing one database and one session log
// would corrupt each other's view of both. The lock is a file in the folder; one left behind by a
// process that is gone (a crash, a power cut) is taken over.
class DataFolderLock {
public:
    static constexpr const char* kLockFileName = "tovrin.lock";

    enum class Outcome { acquired, inUse, failed };

    explicit DataFolderLock(const QString& folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    Outcome tryAcquire();
    // The process holding the folder, after `inUse`; 0 when the lock file does not say.
    qint64 holderPid() const { return m_holderPid; }
    // What went wrong, after `failed` (a read-only folder, no rights).
    QString errorText() const { return m_errorText; }
    QString lockFilePath() const;

private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    qint64 m_holderPid = 0;
    QString m_errorText;
};

} // namespace tovrin
