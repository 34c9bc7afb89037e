/*
 * Prints Qt strings, byte arrays and string lists in double quotes, and a DateTime as bare ISO
 * 8601 text, for test messages.
 */
#include "support/qstring_printers.h"

#include "core/util/date_time.h"

#include <ostream>

QT_BEGIN_NAMESPACE
void PrintTo(const QString& value, std::ostream* os) {
    *os << '"' << value.toStdString() << '"';
}
void PrintTo(const QByteArray& value, std::ostream* os) {
    *os << '"' << value.toStdString() << '"';
}
void PrintTo(const QStringList& value, std::ostream* os) {
    *os << '[';
    // Two items print as ["a", "b"], an empty list as [].
    for (qsizetype i = 0; i < value.size(); ++i) {
        *os << (i == 0 ? "" : ", ") << '"' << value.at(i).toStdString() << '"';
    }
    *os << ']';
}
QT_END_NAMESPACE

namespace tovrin {
void PrintTo(const DateTime& value, std::ostream* os) {
    *os << value.toIso8601String().toStdString();
}
} // namespace tovrin
