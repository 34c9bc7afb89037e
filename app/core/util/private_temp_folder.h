#pragma once

#include "core/util/date_time.h"

#include <QString>
#include <QStringList>

namespace tovrin {

// The folders made to hand files to the share sheet: the session log export and the support
// diagnostics. Each is removed once the sheet is done with it; what a crash left is removed at the
// next start.
inline constexpr const char* kLogExportFolderPrefix = "velk_log_export_";
inline constexpr const char* kSupportDiagnosticsFolderPrefix = "velk_diagnostics_";

// Creates a new folder "<prefix><six random characters>" inside root, readable only by this user, that
// stays after the call; returns its path. Throws TovrinException when it cannot be created.
QString createPrivateTempFolder(const QString& root, const QString& prefix);

// A folder made as above that is removed, with everything in it, when this goes.
class ScopedPrivateTempFolder {
public:
    ScopedPrivateTempFolder(const QString& root, const QString& prefix);
    ~ScopedPrivateTempFolder();
    ScopedPrivateTempFolder(const ScopedPrivateTempFolder&) = delete;
    ScopedPrivateTempFolder& operator=(const ScopedPrivateTempFolder&) = delete;

    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const;

private:
    QString m_path;
};

// Removes the folders directly in root whose names start with one of the prefixes and that were last
// changed before olderThan, with everything in them; returns their names. The age spares a folder
// another instance is still sharing from. Never throws.
QStringList removeStalePrivateTempFolders(const QString& root, const QStringList& prefixes, const DateTime& olderThan);

} // namespace tovrin
