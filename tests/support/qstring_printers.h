/*
 * Declares how Qt text types and DateTime appear in test messages, with DateTime only forward
 * declared to keep its header out.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <iosfwd>

// GoogleTest prints these through ADL.
QT_BEGIN_NAMESPACE
void PrintTo(const QString& value, std::ostream* os);
void PrintTo(const QByteArray& value, std::ostream* os);
void PrintTo(const QStringList& value, std::ostream* os);
QT_END_NAMESPACE

namespace tovrin {
class DateTime;
void PrintTo(const DateTime& value, std::ostream* os);
} // namespace tovrin
