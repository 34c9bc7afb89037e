/*
 * Builds a log file's name from the context and a time, and joins it with its folder. build passes
 * each context part through sanitize, so version "1.4.0+12" becomes "1.4.0_12". A part may itself
 * hold "-", so splitting a name at "-" does not reliably give the parts back.
 */
#include "core/shared/logger/files/log_file_name_builder.h"

#include "core/util/number_format.h"

#include <QDir>

namespace tovrin {

namespace {

bool isKept(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'_' ||
           u == u'-';
}

} // namespace

QString LogFileNameBuilder::sanitize(const QString& part) {
    QString out;
    out.reserve(part.size());
    for (const QChar c : part) {
        const QChar kept = isKept(c) ? c : QLatin1Char('_');
        // Looks at the output, not the input, so replaced characters and real underscores collapse
        // together: "My PC (2)" gives "My_PC_2_" here and "My_PC_2" after the trimming below.
        if (kept == QLatin1Char('_') && out.endsWith(QLatin1Char('_'))) {
            continue;
        }
        out.append(kept);
    }
    qsizetype begin = 0;
    qsizetype end = out.size();
    while (begin < end && out.at(begin) == QLatin1Char('_')) {
        ++begin;
    }
    while (end > begin && out.at(end - 1) == QLatin1Char('_')) {
        --end;
    }
    out = out.mid(begin, end - begin);
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

QString LogFileNameBuilder::build(const LogFileContext& context, const DateTime& time, int sequence) const {
    const DateTime::Fields f = time.toLocal().fields();
    QString name = sanitize(context.appVersion) + QLatin1Char('-') + sanitize(context.device) + QLatin1Char('-') +
                   sanitize(context.platform) + QLatin1Char('-') +
                   QStringLiteral("%1").arg(f.year, 4, 10, QLatin1Char('0')) + twoDigits(f.month) + twoDigits(f.day) +
                   QLatin1Char('_') + twoDigits(f.hour) + twoDigits(f.minute) + twoDigits(f.second);
    // Sequence 1 stays unmarked, so the first file of a second has the plain name.
    if (sequence > 1) {
        name += QLatin1Char('_') + QString::number(sequence);
    }
    return name + QStringLiteral(".log");
}

QString logFilePath(const QString& folder, const QString& fileName) {
    return QDir::toNativeSeparators(QDir(folder).filePath(fileName));
}

} // namespace tovrin
