#pragma once

#include "core/presentation/state/scheduled_animation.h"

#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;

namespace tovrin {

class Scheduler;

// How far the project has come in: the sync icon, "syncingData", and a box with the bar, the share done
// and what is being imported. At exactly 0 the bar is indeterminate and says "preparingData". The bar
// only ever moves forwards: a progress that falls back (a resumed transfer) leaves it where it is. It
// eases towards each new target over 800 ms; while the total is unknown it stops at 95 % until the
// progress reaches 1.
class JoinProjectSyncProgressWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kAnimationDuration{800};
    // The furthest the bar goes while the transfer cannot say how much is left.
    static constexpr qreal kUnknownTotalCeiling = 0.95;

    // Null scheduler: the registered one.
    JoinProjectSyncProgressWidget(qreal progress, std::optional<QString> tableName, qint64 totalChunks,
                                  std::shared_ptr<Scheduler> scheduler = nullptr, QWidget* parent = nullptr);

    // A new target is taken when the progress or the total changed.
    void setProgress(qreal progress, std::optional<QString> tableName, qint64 totalChunks);

    qreal progress() const { return m_progress; }
    // The value the bar shows now.
    qreal shownValue() const { return m_shown; }
    // The furthest target taken so far.
    qreal highestTarget() const { return m_highestTarget; }
    bool isIndeterminate() const;
    QProgressBar* bar() const { return m_bar; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* tableLabel() const { return m_table; }

    // Where the bar is headed for this progress and total.
    static qreal targetFor(qreal progress, qint64 totalChunks);
    // The whole percent shown for a value (the fraction dropped).
    static int percentFor(qreal value);

private:
    void applyTarget();
    void refresh();

    qreal m_progress = 0;
    std::optional<QString> m_tableName;
    qint64 m_totalChunks = 0;
    qreal m_shown = 0;
    qreal m_highestTarget = 0;
    ScheduledAnimation m_animation;
    QProgressBar* m_bar = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_table = nullptr;
};

} // namespace tovrin
