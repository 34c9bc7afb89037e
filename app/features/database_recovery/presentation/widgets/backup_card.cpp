/*
 * Shows one backup as a clickable card with a title, a size line and a restore icon. The whole
 * card is a single button: the labels and the icon let mouse events through, and paintEvent()
 * draws the background and border from the button's hover, press and focus state. The card only
 * reports the click through QAbstractButton's signal; whoever listens reads backup() and starts
 * the restore.
 */
#include "features/database_recovery/presentation/widgets/backup_card.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/widgets/recovery_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovrin {
namespace {

QLabel* backupLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    QLabel* label = styledLabel(text, font, color, QString(), parent);
    // The card takes the clicks.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

BackupCard::BackupCard(db::DbBackupInfo backup, QWidget* parent)
    : QAbstractButton(parent), m_backup(std::move(backup)) {
    // Taken once, for the labels and the icon, so these keep the colours of the moment of
    // creation. paintEvent() looks the tokens up anew each time.
    const AppColorTokens& tokens = widgetColorTokens(parent);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the card when the pointer enters or leaves; without it the underMouse()
    // colour in paintEvent() could lag behind.
    setAttribute(Qt::WA_Hover);
    m_title = backupLabel(tovrin::tr(QStringLiteral("databaseRecovery.backupItem"),
                                     {{QStringLiteral("version"), QString::number(m_backup.version)},
                                      {QStringLiteral("date"), dateText(m_backup.timestamp)}}),
                          Font().w600().s16().toFont(), tokens.textPrimary, this);
    m_title->setObjectName(QStringLiteral("backupCardTitle"));
    m_subtitle = backupLabel(m_backup.sizeMb() + QStringLiteral(" MB"), Font().w400().s13().toFont(),
                             tokens.textSecondary, this);
    m_subtitle->setObjectName(QStringLiteral("backupCardSubtitle"));
    auto* icon = new CIcon(24, QStringLiteral("assets/icons/restore.svg"), tokens.primary, this);
    // Like the labels, the icon must not catch clicks meant for the card.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    // The stretch of 1 gives the texts the spare width and pushes the icon to the end of the card.
    layout->addLayout(texts, 1);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString BackupCard::dateText(const DateTime& time) {
    // The fields are read after the conversion, so near midnight the date as well as the hour can
    // differ from the stored time.
    const DateTime local = time.toLocal();
    // Zero padding keeps the width constant: 7 March 2024, 9:05 becomes "2024-03-07 09:05".
    return QString::asprintf("%04d-%02d-%02d %02d:%02d", local.year(), local.month(), local.day(), local.hour(),
                             local.minute());
}

QSize BackupCard::sizeHint() const {
    // Needs the layout set in the constructor. With the fixed vertical size policy this height is
    // the card's actual height.
    return layout()->sizeHint();
}

void BackupCard::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the border inside the
    // widget and sharp. On a 200-pixel-wide card the path runs from 0.5 to 199.5 and the stroke
    // fills the outermost pixels.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), RecoveryPanel::kRadius, RecoveryPanel::kRadius);
    // Pressed wins over hovered, since the pointer is normally over the card in both cases.
    painter.fillPath(shape, isDown() ? tokens.surfaceSubtle : (underMouse() ? tokens.background : tokens.surface));
    // The border is the only sign of keyboard focus, as QAbstractButton draws nothing itself.
    painter.setPen(QPen(hasFocus() ? tokens.primary : tokens.borderLight, 1));
    painter.drawPath(shape);
}

} // namespace tovrin
