#pragma once

#include "core/util/date_time.h"

#include <QString>
#include <QWidget>

class QLabel;

namespace tovrin {

// The share dialog's countdown: a stopwatch, "Expires in" and the time left as "mm:ss" in bold, and
// below it how often a new code is made. It redraws only when the time left changes.
class ShareQrCountdownSectionComponent final : public QWidget {
    Q_OBJECT
public:
    // Minutes between two offers, as the line below the countdown says.
    static constexpr int kRegenerationMinutes = 15;

    explicit ShareQrCountdownSectionComponent(DateTime::Duration timeRemaining, QWidget* parent = nullptr);

    void setTimeRemaining(DateTime::Duration timeRemaining);
    DateTime::Duration timeRemaining() const { return m_timeRemaining; }
    QString timeText() const;
    QString labelText() const;
    QString regenerationText() const;
    // How often the time was drawn (tests: a repeated duration draws nothing).
    int redrawCount() const { return m_redraws; }

    // Whole minutes and the remaining whole seconds, each at least two digits: 14 min 5.9 s is "14:05".
    static QString formatCountdown(DateTime::Duration timeRemaining);

private:
    DateTime::Duration m_timeRemaining;
    QLabel* m_label = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_regeneration = nullptr;
    int m_redraws = 0;
};

} // namespace tovrin
