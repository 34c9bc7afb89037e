/*
 * Words the period of an export for people and for file names, and joins it with the session's
 * version, device and platform when these are known. coversFiles decides first between the session
 * wording and a range; a range is then given in days from one whole day up, otherwise in hours.
 * Share subjects keep the text as it is, while file names pass each session part through the
 * sanitizer.
 */
#include "core/shared/logger/export/log_export_naming.h"

#include <QStringList>

namespace tovrin::log_export_naming {

namespace {

const QString kSeparator = QStringLiteral(" \u2013 ");

qint64 wholeHours(const Period& period) {
    // The cast cuts off fractions: 90 minutes count as 1 hour. A missing period counts as 0, which
    // leads to the session wording.
    return period ? std::chrono::duration_cast<std::chrono::hours>(*period).count() : 0;
}

qint64 wholeDays(const Period& period) {
    return period ? std::chrono::duration_cast<std::chrono::days>(*period).count() : 0;
}

bool isAllowed(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'-';
}

} // namespace

bool coversFiles(const Period& period) {
    // Whole hours are compared, so 119 minutes give 1 and still mean the session, while 120
    // minutes give 2 and cover files.
    return wholeHours(period) > 1;
}

QString subjectRange(const Period& period) {
    if (!coversFiles(period)) {
        return QStringLiteral("last session");
    }
    const qint64 days = wholeDays(period);
    if (days < 1) {
        // Only 2 to 23 whole hours get here, so "last 1h" is never produced.
        return QStringLiteral("last %1h").arg(wholeHours(period));
    }
    // Part days are dropped: 36 hours read "last 1 day" and 50 hours "last 2 days".
    return QStringLiteral("last %1 day").arg(days) + (days == 1 ? QString() : QStringLiteral("s"));
}

QString fileNameRange(const Period& period) {
    if (!coversFiles(period)) {
        return QStringLiteral("last_session");
    }
    const qint64 days = wholeDays(period);
    if (days < 1) {
        return QStringLiteral("last_%1h").arg(wholeHours(period));
    }
    return QStringLiteral("last_%1d").arg(days);
}

QString sanitizeFileNamePart(const QString& part) {
    QString result;
    result.reserve(part.size());
    // An underscore in the input is not an allowed character either, so it merges into the same
    // runs. "Model 8 (X)" first becomes "Model_8_X_" and, once trimmed, "Model_8_X".
    for (const QChar c : part) {
        if (isAllowed(c)) {
            result += c;
        } else if (!result.endsWith(QLatin1Char('_'))) {
            result += QLatin1Char('_');
        }
    }
    while (result.startsWith(QLatin1Char('_'))) {
        result.remove(0, 1);
    }
    while (result.endsWith(QLatin1Char('_'))) {
        result.chop(1);
    }
    return result;
}

QString shareSubject(const LogSessionContext* context, const Period& period, const QString& base) {
    if (context == nullptr) {
        return base + kSeparator + subjectRange(period);
    }
    // The base is not used once a context is present; the session's own details take its place.
    return QStringList{context->appVersion, context->deviceModel, context->platform, subjectRange(period)}.join(
        kSeparator);
}

QString exportFileName(const LogSessionContext* context, const Period& period, const QString& extension) {
    if (context == nullptr) {
        return QStringLiteral("diagnostic_logs_") + fileNameRange(period) + QLatin1Char('.') + extension;
    }
    // Version 1.2.0, device "Desk PC", platform linux and 3 hours give
    // "1.2.0_Desk_PC_linux_last_3h" plus the extension, which has to be passed without its dot.
    const QStringList parts{sanitizeFileNamePart(context->appVersion), sanitizeFileNamePart(context->deviceModel),
                            sanitizeFileNamePart(context->platform), sanitizeFileNamePart(fileNameRange(period))};
    return parts.join(QLatin1Char('_')) + QLatin1Char('.') + extension;
}

} // namespace tovrin::log_export_naming
