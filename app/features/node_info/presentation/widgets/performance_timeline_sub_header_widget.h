#pragma once

#include <QAbstractButton>
#include <QWidget>

class QLabel;

namespace tovrin {

class CIcon;

// The "choose date" control of the sub-header: a calendar icon and its text.
class PerformanceChooseDateButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit PerformanceChooseDateButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Under the title bar: the parameter's name in large type, and on the right the control that opens
// and closes the calendar.
class PerformanceTimelineSubHeaderWidget final : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceTimelineSubHeaderWidget(const QString& parameterName, QWidget* parent = nullptr);

    QLabel* nameLabel() const { return m_name; }
    PerformanceChooseDateButton* chooseDateButton() const { return m_chooseDate; }

Q_SIGNALS:
    void chooseDateRequested();

private:
    QLabel* m_name = nullptr;
    PerformanceChooseDateButton* m_chooseDate = nullptr;
};

} // namespace tovrin
