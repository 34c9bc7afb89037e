/*
 * Keeps preferences as one JSON object in a file. open() reads that file once, and the getters and
 * setters inherited from JsonPreferenceStore then work in memory. Each change to be saved comes
 * back through persist(), which writes the whole object again. A missing file gives an empty store
 * with no load error.
 */
#include "core/infrastructure/storage/file_preference_store.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QFile>

namespace tovrin {

namespace {

// Takes the first free name, so earlier kept copies survive: with "p.json.corrupt" present,
// "p.json" becomes "p.json.corrupt1". An empty result means the rename failed.
QString moveAside(const QString& path) {
    QString target = path + QStringLiteral(".corrupt");
    for (int n = 1; QFile::exists(target); ++n) {
        target = path + QStringLiteral(".corrupt%1").arg(n);
    }
    return QFile::rename(path, target) ? target : QString();
}

} // namespace

std::unique_ptr<FilePreferenceStore> FilePreferenceStore::open(const QString& path, FileBodyWriter writer) {
    Json values = Json::object();
    QString loadError;
    bool writable = true;
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            // Never overwrite a file we could not read: it may hold everything the user set.
            loadError = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
            writable = false;
        } else {
            const QByteArray bytes = file.readAll();
            // Closed before moveAside may run, because Windows refuses to rename a file that is
            // still open.
            file.close();
            try {
                Json parsed = parseJson(bytes);
                if (!parsed.is_object()) {
                    // Valid JSON of another shape, such as [1, 2], joins the path of malformed
                    // text in the catch below.
                    throw FormatException(QStringLiteral("not a JSON object"));
                }
                values = std::move(parsed);
            } catch (const FormatException& e) {
                const QString aside = moveAside(path);
                loadError = QStringLiteral("Preferences in %1 are unreadable (%2); kept as %3")
                                .arg(path, e.message(), aside.isEmpty() ? QStringLiteral("-") : aside);
            }
        }
    }
    if (!loadError.isEmpty()) {
        // The settings start empty (or read-only): the log says why, for whoever asks what happened.
        AppLogger::tag(QStringLiteral("Preferences"))
            ->w(QStringLiteral("Preferences could not be read"), Json{{"path", path}, {"error", loadError}});
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<FilePreferenceStore>(
        new FilePreferenceStore(path, std::move(values), loadError, writable, std::move(writer)));
}

FilePreferenceStore::FilePreferenceStore(QString path, Json values, QString loadError, bool writable,
                                         FileBodyWriter writer)
    : JsonPreferenceStore(std::move(values)), m_path(std::move(path)), m_loadError(std::move(loadError)),
      m_writable(writable), m_writer(std::move(writer)) {}

bool FilePreferenceStore::persist() {
    // The flag is set once in open(), so every save of this instance fails here and the base class
    // takes each change back.
    if (!m_writable) {
        m_lastWriteError = QStringLiteral("Not saved: %1 could not be read at start").arg(m_path);
        return false;
    }
    QString error;
    const bool ok = writeFileAtomically(m_path, toJsonBytes(values(), 2), &error, m_writer);
    m_lastWriteError = ok ? QString() : error;
    return ok;
}

} // namespace tovrin
