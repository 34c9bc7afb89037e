#pragma once

#include <QString>
#include <QStringList>

namespace tovrin {

// The camelCase form of a change record's field name: created_at → createdAt, a__b → aB, _x → X,
// name_ → name; a name without "_" passes unchanged. Records name one field in either form.
inline QString normalizeChangelogFieldName(const QString& name) {
    if (!name.contains(QLatin1Char('_'))) {
        return name;
    }
    const QStringList pieces = name.split(QLatin1Char('_'));
    QString result = pieces.first();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces.at(i);
        if (!piece.isEmpty()) {
            result += piece.left(1).toUpper() + piece.mid(1);
        }
    }
    return result;
}

} // namespace tovrin
