#pragma once

#include "core/infrastructure/storage/json_preference_store.h"
#include "core/util/atomic_file.h"

#include <memory>

namespace tovrin {

// The preference store of the application: a JSON file, rewritten atomically on every change, so a
// write cut off half-way never replaces the last good file.
class FilePreferenceStore final : public JsonPreferenceStore {
public:
    // Reads the file when it exists. A file that cannot be read as a JSON object is moved aside
    // (renamed with a ".corrupt" suffix, so nothing of it is lost) and the store starts empty;
    // loadError() then says why. A file that exists but cannot be opened is never overwritten.
    static std::unique_ptr<FilePreferenceStore> open(const QString& path, FileBodyWriter writer = writeWholeBody);

    const QString& path() const { return m_path; }
    const QString& loadError() const { return m_loadError; }
    const QString& lastWriteError() const { return m_lastWriteError; }

protected:
    bool persist() override;

private:
    FilePreferenceStore(QString path, Json values, QString loadError, bool writable, FileBodyWriter writer);

    QString m_path;
    QString m_loadError;
    QString m_lastWriteError;
    bool m_writable = true;
    FileBodyWriter m_writer;
};

} // namespace tovrin
