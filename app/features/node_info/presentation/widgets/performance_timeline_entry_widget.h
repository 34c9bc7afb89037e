#pragma once

#include "core/util/time_format.h"
#include "features/node_info/domain/entities/performance_value.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace tovrin {

class SvgIconButton;

// One value of the timeline: a ringed dot on the left (with a line down to the next value of the same
// day), the value in large type with its delete button, the time of recording in UTC and in local
// time, each with its date, and the description when there is one.
class PerformanceTimelineEntryWidget final : public QWidget {
    Q_OBJECT
public:
    using DeleteCallback = std::function<void(const PerformanceValue&)>;

    static constexpr int kMarkerWidth = 24;
    static constexpr int kDotDiameter = 12;
    static constexpr int kDeleteIconSize = 20;

    // Without a delete callback there is no delete button.
    PerformanceTimelineEntryWidget(PerformanceValue value, bool isLastOfDay, DeleteCallback onDelete,
                                   TimeFormatContext timeFormat, QWidget* parent = nullptr);

    const PerformanceValue& value() const { return m_value; }
    bool isLastOfDay() const { return m_isLastOfDay; }
    QLabel* valueLabel() const { return m_valueLabel; }
    // Null without a delete callback.
    SvgIconButton* deleteButton() const { return m_deleteButton; }
    QLabel* utcLine() const { return m_utcLine; }
    QLabel* localLine() const { return m_localLine; }
    // Null when the value has no description.
    QLabel* descriptionLabel() const { return m_description; }

    // "UTC 04:30:00 · 05 Mar 2026" and "Local time 23:30:00 · 04 Mar 2026".
    static QString utcText(const TimeFormatContext& timeFormat, const DateTime& createdAt);
    static QString localText(const TimeFormatContext& timeFormat, const DateTime& createdAt);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PerformanceValue m_value;
    bool m_isLastOfDay;
    QLabel* m_valueLabel = nullptr;
    SvgIconButton* m_deleteButton = nullptr;
    QLabel* m_utcLine = nullptr;
    QLabel* m_localLine = nullptr;
    QLabel* m_description = nullptr;
};

} // namespace tovrin
