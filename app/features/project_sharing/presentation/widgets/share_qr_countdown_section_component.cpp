/*
 * Shows the time an offer has left as a centred row of icon, label and bold time, with a smaller
 * wrapped line below it. The constructor draws the first time itself and later values come in
 * through setTimeRemaining; both turn the duration into text with formatCountdown. There is no
 * timer here, so the display moves only when the owner passes in a new duration.
 */
#include "features/project_sharing/presentation/widgets/share_qr_countdown_section_component.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin {

ShareQrCountdownSectionComponent::ShareQrCountdownSectionComponent(DateTime::Duration timeRemaining, QWidget* parent)
    : QWidget(parent), m_timeRemaining(timeRemaining) {
    setObjectName(QStringLiteral("shareQrCountdown"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    // This stretch and the one after the time share the spare width, which keeps the icon, label
    // and time together in the middle.
    row->addStretch(1);
    auto* icon = new CIcon(18, QStringLiteral("assets/icons/clock-stopwatch.svg"), tokens.textSecondary, this);
    row->addWidget(icon);
    // The label stands alone, the time in bold after it: the key's text without its time, trimmed.
    m_label =
        new QLabel(tovrin::tr(QStringLiteral("expiresIn"), {{QStringLiteral("time"), QString()}}).trimmed(), this);
    m_label->setObjectName(QStringLiteral("shareQrCountdownLabel"));
    m_label->setFont(Font().w400().s14().toFont(m_label->font()));
    row->addWidget(m_label);
    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("shareQrCountdownTime"));
    m_time->setFont(Font().w700().s14().toFont(m_time->font()));
    row->addWidget(m_time);
    row->addStretch(1);
    column->addLayout(row);

    m_regeneration = new QLabel(tovrin::tr(QStringLiteral("qrRegeneratesEvery"),
                                           {{QStringLiteral("minutes"), QString::number(kRegenerationMinutes)}}),
                                this);
    m_regeneration->setObjectName(QStringLiteral("shareQrRegeneratesEvery"));
    m_regeneration->setAlignment(Qt::AlignCenter);
    m_regeneration->setWordWrap(true);
    m_regeneration->setFont(Font().w400().s12().toFont(m_regeneration->font()));
    QPalette palette = m_regeneration->palette();
    palette.setColor(QPalette::WindowText, tokens.textSecondary);
    m_regeneration->setPalette(palette);
    column->addWidget(m_regeneration);

    m_time->setText(formatCountdown(m_timeRemaining));
    // The first draw counts too, so the count stays at 1 until a different duration arrives.
    m_redraws = 1;
    // Both texts are read back from the labels, so this has to come after the time has been set.
    setAccessibleName(labelText() + QLatin1Char(' ') + timeText());
}

void ShareQrCountdownSectionComponent::setTimeRemaining(DateTime::Duration timeRemaining) {
    // The durations are compared, not the texts: going from 5.9 s to 5.2 s counts as a redraw
    // although both show "00:05".
    if (timeRemaining == m_timeRemaining) {
        return;
    }
    m_timeRemaining = timeRemaining;
    m_time->setText(formatCountdown(m_timeRemaining));
    setAccessibleName(labelText() + QLatin1Char(' ') + timeText());
    ++m_redraws;
}

QString ShareQrCountdownSectionComponent::timeText() const {
    return m_time->text();
}

QString ShareQrCountdownSectionComponent::labelText() const {
    return m_label->text();
}

QString ShareQrCountdownSectionComponent::regenerationText() const {
    return m_regeneration->text();
}

QString ShareQrCountdownSectionComponent::formatCountdown(DateTime::Duration timeRemaining) {
    // The cast drops the fraction and the lower bound shows a negative duration as "00:00". 14 min
    // 5.9 s becomes 845 whole seconds, and 845 / 60 = 14 with 845 % 60 = 5. Two digits are a
    // minimum width, so 100 minutes show as "100:00".
    const qint64 wholeSeconds =
        std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(timeRemaining).count());
    return QStringLiteral("%1:%2")
        .arg(wholeSeconds / 60, 2, 10, QLatin1Char('0'))
        .arg(wholeSeconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tovrin
