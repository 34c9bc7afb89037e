#pragma once

#include "core/shared/logger/session/log_session_context.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tovrin {

// How an export is titled and named for a period. A period of at most one whole hour, or none,
// stands for the current session.
namespace log_export_naming {

using Period = std::optional<std::chrono::microseconds>;

inline const QString kSubjectBase = QStringLiteral("Diagnostic logs");

// True when the period reaches beyond one whole hour, i.e. it covers files rather than the session.
bool coversFiles(const Period& period);

QString subjectRange(const Period& period);  // "last session", "last 3h", "last 7 days"
QString fileNameRange(const Period& period); // "last_session", "last_3h", "last_7d"

// Only A–Z, a–z, 0–9, "." and "-" survive; any other run of characters becomes one "_", and none is
// left at either end.
QString sanitizeFileNamePart(const QString& part);

// Parts joined by " – ": version, device, platform and range; or the base and the range.
QString shareSubject(const LogSessionContext* context, const Period& period, const QString& base = kSubjectBase);
// "<version>_<device>_<platform>_<range>.<extension>", or "diagnostic_logs_<range>.<extension>".
QString exportFileName(const LogSessionContext* context, const Period& period, const QString& extension);

} // namespace log_export_naming

} // namespace tovrin
