#pragma once

#include <QColor>
#include <QHash>
#include <QString>

namespace tovrin {

struct AppColorTokens;

// The colours of the log viewer and the log detail screen: the page, text and card colours, and one
// colour per level name and category label. A key without a colour is drawn grey.
struct LogHistoryViewTheme {
    QColor backgroundColor;
    QColor textColor;
    QColor cardColor;
    QHash<QString, QColor> colors;

    static LogHistoryViewTheme from(const AppColorTokens& tokens);

    QColor colorFor(const QString& key) const { return colors.value(key, QColor(Qt::gray)); }
    bool hasColor(const QString& key) const { return colors.contains(key); }

    bool operator==(const LogHistoryViewTheme&) const = default;
};

} // namespace tovrin
