#pragma once

#include "core/infrastructure/storage/storage_folder_service.h"

#include <QFileInfo>

#include <stdexcept>

namespace tovrin::test {

// The folder choice in memory; a chosen folder that is gone falls back to the default.
class InMemoryStorageFolderService final : public StorageFolderService {
public:
    explicit InMemoryStorageFolderService(QString defaultFolder) : defaultPath(std::move(defaultFolder)) {}

    QString defaultPath;
    std::optional<QString> custom;
    bool failNextStore = false;
    int accessCalls = 0;

    // Copies first: GCC 12 moves from a member named in co_return.
    QCoro::Task<QString> getEffectiveFolderPath() override {
        const QString path = (custom && QFileInfo(*custom).isDir()) ? *custom : defaultPath;
        co_return path;
    }
    QCoro::Task<QString> getDefaultFolderPath() override {
        const QString path = defaultPath;
        co_return path;
    }
    QCoro::Task<std::optional<QString>> getCustomFolderPath() override {
        const std::optional<QString> path = custom;
        co_return path;
    }
    QCoro::Task<void> setCustomFolderPath(std::optional<QString> path) override {
        if (failNextStore) {
            failNextStore = false;
            throw std::runtime_error("preferences not writable");
        }
        custom = path;
        co_return;
    }
    QCoro::Task<void> ensureAccess() override { co_return; }
    QCoro::Task<void> startAccessingFolder(QString) override {
        ++accessCalls;
        co_return;
    }
};

} // namespace tovrin::test
