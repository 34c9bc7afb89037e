#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;
class QSaveFile;

namespace tovrin {

// Writes the body of a file into an open device; returns false when the write failed.
using FileBodyWriter = std::function<bool(QIODevice& device, const QByteArray& data)>;

bool writeWholeBody(QIODevice& device, const QByteArray& data);

// Replaces the file at path with data in one step: the data goes to a temporary file beside it,
// which is renamed over the old file only once it was written completely. A failed or cut-off
// write leaves the previous file untouched. Creates missing parent folders.
// Ends a QSaveFile's write: flushes it, puts it on the disk, then renames it into place. Unlike
// QSaveFile::commit() alone it never renames a file whose last bytes were refused (a disk that filled
// up). On failure the temporary file is dropped, the target stays as it was and `reason` says why.
bool commitSaveFile(QSaveFile& file, QString* reason = nullptr);

// Puts a file already written in place on the disk (its bytes, before it is renamed into place).
// Returns false with `reason` when it cannot be opened or the disk refuses it.
bool syncFileToDisk(const QString& path, QString* reason = nullptr);

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         const FileBodyWriter& writer = writeWholeBody);

} // namespace tovrin
