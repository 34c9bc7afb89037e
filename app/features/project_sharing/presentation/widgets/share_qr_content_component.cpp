/*
 * Builds the scrollable column for a ready offer: headings, the QR square, an optional warning and
 * note, the countdown and the buttons. Everything is made in the constructor from one state. The
 * square has to exist before the buttons, because they capture that same widget as the shared
 * picture. The two size methods answer from the column inside the scroll area, so the surrounding
 * layout can see the real height of the content.
 */
#include "features/project_sharing/presentation/widgets/share_qr_content_component.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/project_sharing/data/services/qr_code_image.h"
#include "features/project_sharing/presentation/widgets/local_block_warning_widget.h"
#include "features/project_sharing/presentation/widgets/share_info_note_widget.h"
#include "features/project_sharing/presentation/widgets/share_qr_buttons_section_component.h"
#include "features/project_sharing/presentation/widgets/share_qr_countdown_section_component.h"
#include "features/project_sharing/presentation/widgets/sharing_step_style.h"

#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// Centred, wrapping text for the two headings; the parent owns the returned label.
QLabel* shareQrContentText(const QString& text, const QFont& font, const QColor& color, const QString& name,
                           QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

ShareQrContentComponent::ShareQrContentComponent(ShareProjectReady state, std::function<void()> onResolveBlock,
                                                 std::shared_ptr<DesktopServices> desktop, QWidget* parent)
    : QWidget(parent), m_state(std::move(state)) {
    setObjectName(QStringLiteral("shareQrContent"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = SharingStepStyle::stepScroll(QStringLiteral("shareQrScroll"), this);
    // With no sideways scrolling, the texts have to wrap to the available width and the column
    // grows in height instead.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* body = new QWidget(scroll);
    m_body = body;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    column->addWidget(shareQrContentText(tovrin::tr(QStringLiteral("shareQrCodeTitle")),
                                         Font().w700().s20().toFont(font()), tokens.textPrimary,
                                         QStringLiteral("shareQrCodeTitle"), body));
    column->addWidget(shareQrContentText(tovrin::tr(QStringLiteral("shareQrCodeSubtitle")),
                                         Font().w400().s14().toFont(font()), tokens.textSecondary,
                                         QStringLiteral("shareQrCodeSubtitle"), body));

    // Black on white with its white margin whatever the theme: the image carries both, so the label
    // showing it is exactly the square a scanner and the capture need.
    const QImage qr = renderQrCodeImageFitting(m_state.payload.toQrString(), kQrCodeSide);
    auto* square = new QLabel(body);
    square->setObjectName(QStringLiteral("shareQrCaptureArea"));
    square->setAccessibleName(tovrin::tr(QStringLiteral("shareQrCodeTitle")));
    square->setPixmap(QPixmap::fromImage(qr));
    // Fixed to the image's own size so the layout can neither stretch nor crop the code, and the
    // capture has the same bounds as the picture shown.
    square->setFixedSize(qr.size());
    square->setStyleSheet(QStringLiteral("background: white;"));
    m_captureArea = square;
    column->addWidget(m_captureArea, 0, Qt::AlignHCenter);

    // The warning exists only when the state names a cause. The resolve callback is moved into it
    // here and must not be used afterwards; without a cause it is simply dropped.
    if (m_state.localBlockCause) {
        m_warning = new LocalBlockWarningWidget(*m_state.localBlockCause, m_state.canRepairBlock, m_state.blockingRules,
                                                std::move(onResolveBlock), body);
        column->addWidget(m_warning);
    }
    if (m_state.restoredAfterSuspension) {
        m_note = new ShareInfoNoteWidget(tovrin::tr(QStringLiteral("sharingRestoredAfterBackground")),
                                         QString::fromLatin1(kRestoredNoteId), body);
        column->addWidget(m_note);
    }
    m_countdown = new ShareQrCountdownSectionComponent(m_state.timeRemaining, body);
    column->addWidget(m_countdown);
    // The buttons get their own copy of the state and a guarded pointer to the square, so they
    // notice if it is deleted.
    m_buttons = new ShareQrButtonsSectionComponent(m_state, QPointer<QWidget>(m_captureArea), std::move(desktop), body);
    column->addWidget(m_buttons);
    // Takes up spare height at the bottom, so the items stay together at the top when the area is
    // taller than the column.
    column->addStretch(1);
    // Called after the column is filled, since QScrollArea expects the widget's layout to be in
    // place by then. The scroll area takes ownership of the body.
    scroll->setWidget(body);
    // setWidget turns the background on; the column sits on the dialog's surface.
    body->setAutoFillBackground(false);
}

// A QScrollArea limits its own size hint, so asking the body instead reports the full content;
// scrolling is then needed only when less room is given.
QSize ShareQrContentComponent::sizeHint() const {
    return m_body->sizeHint();
}

// Wrapped labels make the height depend on the width: a narrower column breaks into more lines and
// needs more height. The outer layout has no margins, so the width is passed on unchanged. If the
// body has no such dependency, its plain hint is used.
int ShareQrContentComponent::heightForWidth(int width) const {
    return m_body->hasHeightForWidth() ? m_body->heightForWidth(width) : m_body->sizeHint().height();
}

} // namespace tovrin
