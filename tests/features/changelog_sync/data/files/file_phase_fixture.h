/*
 * Builds one device for a file-transfer test: a database, a storage folder, the image storage
 * service over that folder and the file transfer service over them all. A test adds image rows,
 * with or without a file on disk, runs a transfer through `files`, then reads the row and the
 * bytes back. The byte generator supplies content that a test can rebuild later for comparison
 * instead of keeping it.
 */
#pragma once

#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/isolate_runner_interface.h"
#include "support/event_loop_helpers.h"
#include "support/migrated_database.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace tovrin::test {

// One device's side of a file phase: its database, storage folder and file service.
struct FilePhaseDevice {
    // Members initialise in declaration order, so `folder` must stay before `storage`, whose
    // callback copies it, and `files` must stay last because it takes the database and the
    // storage. A database path other than the in-memory default lets a later device open the same
    // rows.
    FilePhaseDevice(const QString& name, std::shared_ptr<IsolateRunnerInterface> runner,
                    const QString& databasePath = MigratedDatabase::kInMemory)
        : folder(makeTestSubdir(name)), database(std::make_shared<MigratedDatabase>(databasePath)),
          storage(std::make_shared<ImageStorageService>([path = folder]() -> QCoro::Task<QString> { co_return path; })),
          files(std::make_shared<SyncFileTransferService>(database, storage, std::move(runner),
                                                          std::make_shared<InMemoryPreferenceStore>())) {
        await(storage->initialize());
    }

    // A row for the image; with content, its file too, stored under images/.
    QString addImage(const QString& id, const QByteArray& content = {}, const QString& name = QStringLiteral("p.jpg")) {
        const DateTime at = DateTime::utc(2026, 3, 5, 9);
        const QString relative = QStringLiteral("images/") + name;
        // Null and empty differ here: the default `{}` writes no file, while an empty but non-null
        // array writes an empty one. The row is inserted either way, so null content stands for an
        // image whose file is missing.
        if (!content.isNull()) {
            const QString path = QDir(folder).filePath(relative);
            QDir().mkpath(QFileInfo(path).absolutePath());
            writeTextFile(path, content);
        }
        database->insert(db::ImagesCompanion::insert(id, relative, at, at));
        return relative;
    }

    QString storedPath(const QString& id) {
        const auto rows = database->customSelect(QStringLiteral("SELECT local_path FROM images WHERE id = ?"), {id});
        // An unknown id gives a null string, not a failure.
        return rows.empty() ? QString() : rows.front().value(QStringLiteral("local_path")).toText();
    }

    QByteArray storedBytes(const QString& id) { return readFileBytes(storage->resolveStoredPath(storedPath(id))); }

    QString partialPath(const QString& id) const {
        return folder + QStringLiteral("/images/") + id + QStringLiteral(".part");
    }

    QString folder;
    std::shared_ptr<MigratedDatabase> database;
    std::shared_ptr<ImageStorageService> storage;
    std::shared_ptr<SyncFileTransferService> files;
};

inline QByteArray filePhaseBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The same size and seed give the same bytes. The unsigned state wraps modulo 2^32, and its
    // top eight bits become the next byte.
    quint32 state = 2166136261u ^ seed;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace tovrin::test
