#pragma once

#include "features/node_info/domain/entities/performance_value.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;

namespace tovrin {

// The newest values of one parameter side by side, oldest on the left and newest on the right, each in
// an equal share of the width: the value, a dot on a line, the local time and the local date.
class PerformanceHorizontalValuesRowWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDotDiameter = 8;
    static constexpr int kLineHeight = 14;

    // newestFirst as the holder keeps them.
    explicit PerformanceHorizontalValuesRowWidget(const QList<PerformanceValue>& newestFirst,
                                                  QWidget* parent = nullptr);

    // The shown value texts, left to right.
    QStringList shownValues() const;
    QList<QLabel*> valueLabels() const { return m_valueLabels; }
    QList<QLabel*> timeLabels() const { return m_timeLabels; }
    QList<QLabel*> dateLabels() const { return m_dateLabels; }

    // "—" for an empty text.
    static QString valueText(const QString& value);
    // The local date as "dd MMM yyyy" with English month names ("05 Mar 2026").
    static QString dateText(const DateTime& time);

private:
    QList<QLabel*> m_valueLabels;
    QList<QLabel*> m_timeLabels;
    QList<QLabel*> m_dateLabels;
};

} // namespace tovrin
