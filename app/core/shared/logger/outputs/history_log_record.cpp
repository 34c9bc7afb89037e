/*
 * Renders a history record as text for reading, searching and copying. toText builds the heading
 * from formattedTime, levelLabel and key, then appends the optional parts, each starting with its
 * own line feed, so the text never ends in a blank line left by a missing part.
 */
#include "core/shared/logger/outputs/history_log_record.h"

#include "core/shared/logger/log_data_text.h"

namespace tovrin {

namespace {

QString historyRecordLevelName(HistoryLevel level) {
    switch (level) {
    case HistoryLevel::verbose:
        return QStringLiteral("VERBOSE");
    case HistoryLevel::debug:
        return QStringLiteral("DEBUG");
    case HistoryLevel::info:
        return QStringLiteral("INFO");
    case HistoryLevel::warning:
        return QStringLiteral("WARNING");
    case HistoryLevel::error:
        break;
    }
    // Error shares this return with any value outside the enum, so the function always yields a
    // name.
    return QStringLiteral("ERROR");
}

QString historyRecordTwoDigits(int value) {
    // Pads with a zero to two places in base ten: 7 gives "07", while 12 stays "12".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString HistoryLogRecord::formattedTime() const {
    // Hour 9, minute 5, second 7 and millisecond 42 give "09:05:07.042"; the milliseconds need
    // three places to keep their value as a fraction.
    return historyRecordTwoDigits(time.hour()) + QLatin1Char(':') + historyRecordTwoDigits(time.minute()) +
           QLatin1Char(':') + historyRecordTwoDigits(time.second()) + QLatin1Char('.') +
           QStringLiteral("%1").arg(time.millisecond(), 3, 10, QLatin1Char('0'));
}

QString HistoryLogRecord::levelLabel() const {
    return historyRecordLevelName(level);
}

QString HistoryLogRecord::toText() const {
    QString text =
        formattedTime() + QStringLiteral(" [") + levelLabel() + QStringLiteral("] [") + key() + QLatin1Char(']');
    if (tag) {
        text += QStringLiteral(" [") + *tag + QLatin1Char(']');
    }
    text += QLatin1Char(' ') + message;
    // An object is spread over one line per member, and an empty one adds nothing.
    if (data && data->is_object()) {
        for (auto it = data->begin(); it != data->end(); ++it) {
            text += QStringLiteral("\n  ") + QString::fromStdString(it.key()) + QStringLiteral(": ") +
                    logDataText(it.value());
        }
    } else if (data && !data->is_null() && !data->empty()) {
        // Arrays and single values go on one line. Null and empty arrays are skipped, but 0 or
        // false is still shown, since the JSON library does not count them as empty.
        text += QStringLiteral("\n  ") + logDataText(*data);
    }
    if (error) {
        text += QStringLiteral("\n  exception: ") + *error;
    }
    if (stackTrace && !stackTrace->isEmpty()) {
        text += QStringLiteral("\n  stackTrace: ") + *stackTrace;
    }
    return text;
}

} // namespace tovrin
