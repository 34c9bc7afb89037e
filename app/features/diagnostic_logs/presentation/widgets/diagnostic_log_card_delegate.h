#pragma once

#include "core/presentation/state/log_history_view_theme.h"
#include "core/shared/logger/outputs/history_log_record.h"

#include <QFont>
#include <QStyledItemDelegate>

namespace tovrin {

// Draws a history record as a log card: collapsed (category badge, time, message on one line, copy
// button) or expanded (header with level badge, the whole message, data rows, exception, tag). Only the
// visible cards are ever drawn. A click on the copy button asks for a copy; anywhere else, a tap.
class DiagnosticLogCardDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit DiagnosticLogCardDelegate(LogHistoryViewTheme theme, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the copy button of a card drawn in rect sits.
    static QRect copyButtonRect(const QRect& cardRect, bool expanded);

Q_SIGNALS:
    void copyRequested(const QModelIndex& index);
    void tapped(const QModelIndex& index);

private:
    QRect cardRect(const QRect& itemRect) const;
    int expandedHeight(const HistoryLogRecord& record, int width, const QFont& base) const;

    LogHistoryViewTheme m_theme;
    // Measured heights are kept per font: a new font makes them stale.
    mutable QFont m_measuredFont;
    mutable quint32 m_fontStamp = 1;
};

} // namespace tovrin
