#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

namespace tovrin::test {

// One entry of a journal file: its wall-clock time and its fields ("MESSAGE", "_TRANSPORT", …).
struct JournalFileEntry {
    std::int64_t realtimeUs = 0;
    QList<QPair<QByteArray, QByteArray>> fields;
};

// The program that turns journal export text into a real journal file (systemd-journal-remote).
QString journalRemoteProgram();

// Writes `entries` as a journal file at `path` (its name must end in ".journal") through
// systemd-journal-remote, all in one boot with the given id. Empty on success, else what went wrong.
QString writeJournalFile(const QString& path, const QList<JournalFileEntry>& entries, const QByteArray& bootId);

} // namespace tovrin::test
