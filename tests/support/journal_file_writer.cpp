/*
 * Makes a journal file by piping export text into systemd-journal-remote. The writer looks for the
 * program first, then renders each entry as a block of lines, and at last feeds the whole text to
 * the program's standard input. Failing to find, start or finish the program comes back as text
 * for the caller to show.
 */
#include "support/journal_file_writer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace tovrin::test {

QString journalRemoteProgram() {
    for (const QString& candidate : {QStringLiteral("/lib/systemd/systemd-journal-remote"),
                                     QStringLiteral("/usr/lib/systemd/systemd-journal-remote")}) {
        if (QFile::exists(candidate)) {
            return candidate;
        }
    }
    return QStandardPaths::findExecutable(QStringLiteral("systemd-journal-remote"));
}

QString writeJournalFile(const QString& path, const QList<JournalFileEntry>& entries, const QByteArray& bootId) {
    const QString program = journalRemoteProgram();
    if (program.isEmpty()) {
        return QStringLiteral("systemd-journal-remote is not installed (scripts/setup installs it)");
    }
    QByteArray text;
    // Made-up monotonic times keep the list's order whatever the wall-clock times are: three
    // entries get 1000, 2000 and 3000.
    std::int64_t monotonicUs = 1000;
    for (const JournalFileEntry& entry : entries) {
        text += "__REALTIME_TIMESTAMP=" + QByteArray::number(static_cast<qlonglong>(entry.realtimeUs)) + '\n';
        text += "__MONOTONIC_TIMESTAMP=" + QByteArray::number(static_cast<qlonglong>(monotonicUs)) + '\n';
        text += "_BOOT_ID=" + bootId + '\n';
        for (const auto& [name, value] : entry.fields) {
            text += name + '=' + value + '\n';
        }
        // An empty line ends an entry in the export format; without it the next entry's fields
        // would join this one.
        text += '\n';
        monotonicUs += 1000;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {QStringLiteral("--output=") + path, QStringLiteral("-")});
    if (!process.waitForStarted(10000)) {
        return QStringLiteral("cannot start ") + program;
    }
    process.write(text);
    // The program reads until end of input, so without this close the wait below would run into
    // its time-out.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QStringLiteral("systemd-journal-remote failed: ") + QString::fromLocal8Bit(process.readAll());
    }
    return QString();
}

} // namespace tovrin::test
