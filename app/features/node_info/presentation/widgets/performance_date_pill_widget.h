#pragma once

#include <QDate>
#include <QWidget>

class QLabel;

namespace tovrin {

// The day of a group of timeline values, "05 Mar 2026", on a small rounded pill.
class PerformanceDatePillWidget final : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceDatePillWidget(const QDate& day, QWidget* parent = nullptr);

    const QDate& day() const { return m_day; }
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QDate m_day;
    QLabel* m_label = nullptr;
};

} // namespace tovrin
