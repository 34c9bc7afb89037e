#pragma once

#include "features/changelog_sync/presentation/state/sync_timeline.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace tovrin {

class InkButton;
class TimelineDot;
class TimelineLine;

// Where a step sits among its neighbours, for the lines that join the dots.
struct SyncStepNeighbours {
    bool first = false;
    bool last = false;
    bool previousIsError = false;
    bool nextIsError = false;
};

// The left column of a step's row, 32 wide: a segment from the step above, the step's dot, and a segment
// down to the step below.
class SyncStepTimelineIndicatorWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 32;
    static constexpr int kLineAboveHeight = 12;

    SyncStepTimelineIndicatorWidget(SyncStepStatus status, SyncStepNeighbours neighbours, QWidget* parent = nullptr);

    // Null for the first step.
    TimelineLine* lineAbove() const { return m_lineAbove; }
    TimelineDot* dot() const { return m_dot; }
    // Null for the last step.
    TimelineLine* lineBelow() const { return m_lineBelow; }

private:
    TimelineLine* m_lineAbove = nullptr;
    TimelineDot* m_dot = nullptr;
    TimelineLine* m_lineBelow = nullptr;
};

// The card of a step: its title with the time it was done, its description, the failure's text, and for
// a failed step a retry button.
class SyncStepCardWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRetryIcon = "assets/icons/refresh-cw-05.svg";

    // `retry` is shown only on a step that offers one; `number` counts from 1 among `count` steps.
    SyncStepCardWidget(const SyncStepData& step, std::function<void()> retry, int number, int count,
                       QWidget* parent = nullptr);

    SyncStepStatus status() const { return m_status; }
    QLabel* titleLabel() const { return m_title; }
    // Null when the step has no time.
    QLabel* timeLabel() const { return m_time; }
    QLabel* descriptionLabel() const { return m_description; }
    // Null when the step shows no failure.
    QLabel* errorLabel() const { return m_error; }
    // Null unless the step failed and offers a retry.
    InkButton* retryButton() const { return m_retry; }
    // The colour of the border, which tells the status.
    QColor borderColor() const;

    // "14:05:09.254", in local time.
    static QString formatStepTime(const DateTime& time);
    // What a reader says of a status.
    static QString statusText(SyncStepStatus status);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SyncStepStatus m_status;
    QLabel* m_title = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_error = nullptr;
    InkButton* m_retry = nullptr;
};

// One step: the indicator column beside the card, both as tall as the taller. The card keeps a gap of 12
// below it unless it is the last, which the indicator's line spans.
class SyncStepRowWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 12;

    SyncStepRowWidget(const SyncStepData& step, SyncStepNeighbours neighbours, std::function<void()> retry, int number,
                      int count, QWidget* parent = nullptr);

    SyncStepTimelineIndicatorWidget* indicator() const { return m_indicator; }
    SyncStepCardWidget* card() const { return m_card; }

private:
    SyncStepTimelineIndicatorWidget* m_indicator;
    SyncStepCardWidget* m_card;
};

// The steps top to bottom. Setting steps equal to the shown ones changes nothing.
class SyncStepperWidget final : public QWidget {
    Q_OBJECT
public:
    explicit SyncStepperWidget(QWidget* parent = nullptr);

    void setSteps(const QList<SyncStepData>& steps, const std::function<void()>& retry);

    const QList<SyncStepData>& steps() const { return m_steps; }
    QList<SyncStepRowWidget*> rows() const;
    // How often the rows were built anew.
    int builds() const { return m_builds; }

private:
    QList<SyncStepData> m_steps;
    QList<QPointer<SyncStepRowWidget>> m_rows;
    QVBoxLayout* m_layout;
    bool m_built = false;
    int m_builds = 0;
};

} // namespace tovrin
