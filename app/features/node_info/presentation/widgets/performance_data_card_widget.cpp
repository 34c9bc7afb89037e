/*
 * Builds the card for one parameter: a header with its name and a history button, and below it
 * either the row of latest values or a dash. The constructor lays everything out once and there is
 * no setter, so other values are shown by making another card. Both the button and a left click on
 * the card lead to the same open callback. The button's handler calls it directly, while the card
 * queues it until its own release event is over.
 */
#include "features/node_info/presentation/widgets/performance_data_card_widget.h"

#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/performance_horizontal_values_row_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tovrin {

PerformanceDataCardWidget::PerformanceDataCardWidget(const QString& parameterName,
                                                     const QList<PerformanceValue>& latestValues,
                                                     std::function<void()> onOpen, QWidget* parent)
    : QFrame(parent), m_onOpen(std::move(onOpen)) {
    setObjectName(QStringLiteral("performanceDataCard"));
    setAccessibleName(parameterName);
    setAccessibleDescription(tovrin::tr(QStringLiteral("performance.history")));
    setCursor(Qt::PointingHandCursor);
    const AppColorTokens& tokens = widgetColorTokens(this);
    // QLabel is itself a QFrame, so a rule for plain QFrame would also draw the border round the
    // texts inside. Selecting by the object name set above keeps it on the card.
    setStyleSheet(QStringLiteral("QFrame#performanceDataCard { border: 1px solid %1; border-radius: %2px; "
                                 "background: %3; }")
                      .arg(tokens.border.name())
                      .arg(kCornerRadius)
                      .arg(tokens.surface.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 12, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_name = new QLabel(parameterName, this);
    m_name->setObjectName(QStringLiteral("performanceDataCardName"));
    // A name that happens to contain markup is shown letter by letter, not rendered.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setWordWrap(true);
    QFont nameFont = m_name->font();
    nameFont.setPointSize(16);
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    QPalette namePalette = m_name->palette();
    namePalette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_name->setPalette(namePalette);
    header->addWidget(m_name, 1);
    m_history = new SvgIconButton(
        22, QStringLiteral("assets/icons/clock-rewind.svg"),
        [this] {
            // Calling an empty std::function throws, so a card made without a callback just
            // ignores the tap.
            if (m_onOpen) {
                m_onOpen();
            }
        },
        tokens.textSecondary, 6, this);
    m_history->setObjectName(QStringLiteral("performanceHistoryButton"));
    m_history->setAccessibleName(tovrin::tr(QStringLiteral("performance.history")));
    header->addWidget(m_history, 0, Qt::AlignTop);
    column->addLayout(header);

    // Just one of m_empty and m_values is created here; the other stays null, and callers of the
    // accessors must expect that.
    if (latestValues.isEmpty()) {
        m_empty = new QLabel(QStringLiteral("—"), this);
        m_empty->setObjectName(QStringLiteral("performanceDataCardEmpty"));
        m_empty->setAlignment(Qt::AlignHCenter);
        m_empty->setAccessibleName(QStringLiteral("—"));
        QFont font = m_empty->font();
        font.setPointSize(15);
        m_empty->setFont(font);
        column->addWidget(m_empty);
    } else {
        m_values = new PerformanceHorizontalValuesRowWidget(latestValues, this);
        column->addWidget(m_values);
    }
}

void PerformanceDataCardWidget::mousePressEvent(QMouseEvent* event) {
    // The card takes its presses: they open the timeline rather than clearing the tab's focus.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void PerformanceDataCardWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that took the press even when the pointer has left it, so
    // the rect check lets the user cancel by dragging off the card. The queued call carries its
    // own copy of the callback, and Qt drops it if the card is destroyed first.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onOpen) {
        event->accept();
        // The open may take this card away: run it once this event is done.
        QMetaObject::invokeMethod(
            this, [onOpen = m_onOpen] { onOpen(); }, Qt::QueuedConnection);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

} // namespace tovrin
