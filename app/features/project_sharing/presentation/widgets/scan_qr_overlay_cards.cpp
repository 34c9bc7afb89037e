/*
 * Builds and paints the cards laid over the scan screen: the shared frame, a small boxed status
 * line, and one widget per kind of card. Each card lays out its children once in its constructor,
 * translates its own texts and takes its button actions as callbacks, so none of them knows the
 * cubit. The error and disconnected cards can also take a later state in place, through setError
 * and setState; the others keep the content they were built with. The frame and the status box
 * paint their own background and shadow, with colours read from the theme tokens at each paint.
 */
#include "features/project_sharing/presentation/widgets/scan_qr_overlay_cards.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/elevation_shadow.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/widgets/sharing_animation_constants.h"
#include "features/project_sharing/presentation/widgets/sharing_error_dialog_widget.h"
#include "features/project_sharing/presentation/widgets/sharing_step_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// The gap between one child's entrance and the next. Cards pass multiples of it as the delay, so
// with 80 ms a card's second child starts at 80, the third at 160 and so on, while the icon starts
// at once.
constexpr std::chrono::milliseconds kScanQrCardStep{80};

// The translated label serves as both the visible text and the accessible name, while the object
// name stays untranslated, so lookups by name work in every language. The tap callback is moved on
// into the button.
InkButton* scanQrCardButton(const QString& name, const QString& labelKey, std::function<void()> onTap, bool outlined,
                            QWidget* parent) {
    const QString label = tovrin::tr(labelKey);
    auto* button = new InkButton(label, std::move(onTap), parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    if (outlined) {
        // Only the secondary look is set here: no fill, the normal text colour and a border 1
        // wide. A button that is not outlined keeps InkButton's own colours, which marks it as the
        // main action of its card.
        const AppColorTokens& tokens = widgetColorTokens(parent);
        button->setFillColor(QColor(Qt::transparent));
        button->setContentColor(tokens.textPrimary);
        button->setBorder(InkButtonBorder{tokens.border, 1});
    }
    return button;
}

CIcon* scanQrCardIcon(const QString& name, const QString& asset, QColor tint, qreal size, QWidget* parent) {
    auto* icon = new CIcon(size, asset, tint, parent);
    icon->setObjectName(name);
    return icon;
}

// The alignment makes the layout keep the widget at its preferred width and centre it. Added
// without one, it would be offered the whole width of the column, as the labels and the wide
// buttons are.
void addScanQrCentred(QVBoxLayout* column, QWidget* widget) {
    column->addWidget(widget, 0, Qt::AlignHCenter);
}

} // namespace

// --- QrOverlayCardWidget ---

QrOverlayCardWidget::QrOverlayCardWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qrOverlayCard"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kSideInset, kSideInset, kSideInset, kSideInset);
    // This stretch and the one after the panel share the spare height equally, which keeps the
    // panel in the middle whatever the height of its content. The width has no stretch: an area
    // 360 wide leaves 360 - 2 * 16 = 328 for the panel.
    outer->addStretch(1);
    // The panel only carries the column and gives the rectangle to draw. Its shadow and rounded
    // surface are painted by the frame in paintEvent, because the shadow reaches outside the panel
    // and a widget cannot paint beyond its own edges.
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("qrOverlayCardPanel"));
    m_column = new QVBoxLayout(m_card);
    m_column->setContentsMargins(20, 24, 20, 20);
    m_column->setSpacing(12);
    outer->addWidget(m_card);
    outer->addStretch(1);
}

// Paints from back to front: the area colour, the panel's shadow, then the panel's surface. The
// order matters, as a shadow drawn last would darken the surface and a late fill would wipe out
// both.
void QrOverlayCardWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), tokens.surfaceSubtle);
    // Read at each paint, so the drawn panel follows the layout when the content grows, for
    // instance when the disconnected card gains its progress box.
    const QRectF panel = QRectF(m_card->geometry());
    paintElevationShadow(painter, panel, kCornerRadius, 2, tokens.shadow);
    QPainterPath path;
    path.addRoundedRect(panel, kCornerRadius, kCornerRadius);
    painter.fillPath(path, tokens.surface);
}

// --- QrInfoToastWidget ---

QrInfoToastWidget::QrInfoToastWidget(const QString& title, const QString& text, const QString& iconPath,
                                     QColor iconColor, QColor textColor, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("qrInfoToast"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);
    // Both labels are kept as members because setTitle and setText change them later; the icon and
    // its colour are fixed for the life of the box.
    m_title = SharingStepStyle::colouredLabel(QStringLiteral("qrInfoToastTitle"), title, Font().w600().s14(),
                                              tokens.textPrimary, this);
    column->addWidget(m_title);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // A stretch on each side of the icon and text keeps the pair together in the middle as the
    // text changes length.
    row->addStretch(1);
    row->addWidget(scanQrCardIcon(QStringLiteral("qrInfoToastIcon"), iconPath, iconColor, 16, this));
    m_text =
        SharingStepStyle::colouredLabel(QStringLiteral("qrInfoToastText"), text, Font().w500().s13(), textColor, this);
    // The text stays on one line, so the row keeps its height while a running percentage goes from
    // one digit to three.
    m_text->setWordWrap(false);
    row->addWidget(m_text);
    row->addStretch(1);
    column->addLayout(row);
    // Title and text are read out as one name. setTitle and setText each rebuild it from their new
    // part and the other label's current text, so the two can be called in either order or alone.
    setAccessibleName(title + QLatin1Char(' ') + text);
}

void QrInfoToastWidget::setTitle(const QString& title) {
    m_title->setText(title);
    setAccessibleName(title + QLatin1Char(' ') + m_text->text());
}

// Called again and again while a transfer runs, so it only touches the label and the name and
// leaves the layout and the icon as they are.
void QrInfoToastWidget::setText(const QString& text) {
    m_text->setText(text);
    setAccessibleName(m_title->text() + QLatin1Char(' ') + text);
}

void QrInfoToastWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box is drawn smaller than the widget to leave room for the shadow, most of it below. A
    // widget of 200 by 60 gives a box of 196 by 56 that starts at (2, 1).
    const QRectF box = QRectF(rect()).adjusted(2, 1, -2, -3);
    paintElevationShadow(painter, box, 10, 1, tokens.shadow);
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    painter.fillPath(path, tokens.surface);
    // The outline comes after the fill so that the surface does not cover its inner half. The
    // painter has no brush at this point, so drawPath only strokes the path.
    painter.setPen(QPen(tokens.borderLight, 1));
    painter.drawPath(path);
}

// --- DesktopQrConnectWidget ---

DesktopQrConnectWidget::DesktopQrConnectWidget(std::function<void()> onImage, std::function<void()> onManual,
                                               QWidget* parent)
    : QWidget(parent) {
    // The two callbacks are moved into the buttons and not kept here. The card has no state of its
    // own, so a change of situation means a new card.
    setObjectName(QStringLiteral("DesktopQrConnectWidget"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* icon = scanQrCardIcon(QStringLiteral("scanQrIcon"), QStringLiteral("assets/icons/qr-code.svg"),
                                tokens.primary, 56, this);
    auto* title =
        SharingStepStyle::colouredLabel(QStringLiteral("scanQrCode"), tovrin::tr(QStringLiteral("scanQrCode")),
                                        Font().w600().s18(), tokens.textPrimary, this);
    auto* description = SharingStepStyle::colouredLabel(QStringLiteral("scanQrFromImageDescription"),
                                                        tovrin::tr(QStringLiteral("scanQrFromImageDescription")),
                                                        Font().w400().s14(), tokens.textSecondary, this);
    // Picking an image is the filled main button and typing the details the outlined second one;
    // the last flag before the parent decides that.
    m_image = scanQrCardButton(QStringLiteral("scanQrFromImage"), QStringLiteral("scanQrFromImage"), std::move(onImage),
                               false, this);
    m_manual = scanQrCardButton(QStringLiteral("manualConnect"), QStringLiteral("manualConnect"), std::move(onManual),
                                true, this);
    addScanQrCentred(column, icon);
    column->addWidget(title);
    column->addWidget(description);
    column->addSpacing(4);
    column->addWidget(m_image);
    column->addWidget(m_manual);
    // The entrances follow the order on screen: icon at 0 ms, title at 80, description at 160,
    // then the buttons at 240 and 320. A child added to the column needs its own place in this
    // sequence.
    SharingAnimationConstants::iconEntrance(icon);
    SharingAnimationConstants::textEntrance(title, kScanQrCardStep);
    SharingAnimationConstants::textEntrance(description, 2 * kScanQrCardStep);
    SharingAnimationConstants::buttonEntrance(m_image, 3 * kScanQrCardStep);
    SharingAnimationConstants::buttonEntrance(m_manual, 4 * kScanQrCardStep);
}

// --- QrConnectingWidget ---

QrConnectingWidget::QrConnectingWidget(QWidget* parent) : QWidget(parent) {
    // Nothing here depends on the join state, which is why the overlay can leave this card
    // untouched while the states that share it follow one another.
    setObjectName(QStringLiteral("QrConnectingWidget"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(12);
    auto* spinner = new CircularProgressIndicator(40, 3, tokens.primary, 0, this);
    spinner->setObjectName(QStringLiteral("qrConnectingSpinner"));
    auto* title = SharingStepStyle::colouredLabel(QStringLiteral("connectingToProject"),
                                                  tovrin::tr(QStringLiteral("connectingToProject")),
                                                  Font().w600().s18(), tokens.textPrimary, this);
    auto* description = SharingStepStyle::colouredLabel(QStringLiteral("connectingToProjectDesc"),
                                                        tovrin::tr(QStringLiteral("connectingToProjectDesc")),
                                                        Font().w400().s14(), tokens.textSecondary, this);
    addScanQrCentred(column, spinner);
    column->addWidget(title);
    column->addWidget(description);
    // The spinner gets no entrance, as it already moves by itself. The title still waits one step
    // and the description two, 80 and 160 ms.
    SharingAnimationConstants::textEntrance(title, kScanQrCardStep);
    SharingAnimationConstants::textEntrance(description, 2 * kScanQrCardStep);
}

// --- QrErrorWidget ---

QrErrorWidget::Presentation QrErrorWidget::presentationFor(JoinProjectErrorCode code) {
    // Two codes have their own texts; every other code, including one added to the enum later,
    // gets the general "unable to connect" texts with "scanAgain". Only localNetworkDenied sets
    // opensSettings, and onPrimary relies on that flag to choose the action, so label and flag
    // have to be changed together.
    switch (code) {
    case JoinProjectErrorCode::localNetworkDenied:
        return {QStringLiteral("localNetworkDeniedTitle"), QStringLiteral("localNetworkDeniedJoinMessage"),
                QStringLiteral("goToSettings"), true};
    case JoinProjectErrorCode::localNetworkRestored:
        return {QStringLiteral("localNetworkRestoredTitle"), QStringLiteral("localNetworkGrantedJoinMessage"),
                QStringLiteral("tryAgain"), false};
    default:
        return {QStringLiteral("unableToConnectTitle"), QStringLiteral("unableToConnectManualMessage"),
                QStringLiteral("scanAgain"), false};
    }
}

QrErrorWidget::QrErrorWidget(const JoinProjectError& error, Actions actions, QWidget* parent)
    : QWidget(parent), m_error(error), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("QrErrorWidget"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    const Presentation presentation = presentationFor(error.errorCode);
    // The primary callback goes through onPrimary instead of capturing one of the actions, because
    // setError may change the code, and with it the right action, after the dialog is built.
    // Capturing this is sound since the dialog content is a child of this widget and goes away
    // with it.
    m_content = new SharingErrorDialogWidget(
        tovrin::tr(presentation.titleKey), tovrin::tr(presentation.messageKey),
        tovrin::tr(presentation.primaryLabelKey), [this] { onPrimary(); }, tovrin::tr(QStringLiteral("cancel")),
        [this] {
            // Calling an empty std::function throws, so an action left out by the owner makes the
            // button do nothing.
            if (m_actions.cancel) {
                m_actions.cancel();
            }
        },
        this);
    m_content->messageLabel()->setObjectName(QStringLiteral("qrJoinErrorMessage"));
    m_content->primaryButton()->setObjectName(QStringLiteral("qrJoinErrorPrimaryAction"));
    m_content->secondaryButton()->setObjectName(QStringLiteral("qrJoinErrorCancel"));
    column->addWidget(m_content);
    // Sets the same texts once more, but also gives the primary button its accessible name, so
    // construction and setError end in the same condition.
    applyTexts();
}

void QrErrorWidget::setError(const JoinProjectError& error) {
    // The error has to be stored first: applyTexts reads it now, and onPrimary reads it at the
    // next click.
    m_error = error;
    applyTexts();
}

// Rewrites the texts on the existing labels and button, without making new widgets. The cancel
// button is left out because its label is the same for every code.
void QrErrorWidget::applyTexts() {
    const Presentation presentation = presentationFor(m_error.errorCode);
    m_content->titleLabel()->setText(tovrin::tr(presentation.titleKey));
    m_content->messageLabel()->setText(tovrin::tr(presentation.messageKey));
    const QString primary = tovrin::tr(presentation.primaryLabelKey);
    m_content->primaryButton()->setText(primary);
    m_content->primaryButton()->setAccessibleName(primary);
}

// Works out the action at the moment of the click from the current error. After setError goes from
// localNetworkDenied to localNetworkRestored, the same button stops opening the settings and runs
// the primary action.
void QrErrorWidget::onPrimary() {
    const std::function<void()>& action =
        presentationFor(m_error.errorCode).opensSettings ? m_actions.openSettings : m_actions.primary;
    if (action) {
        action();
    }
}

// --- QrDisconnectedWidget ---

int QrDisconnectedWidget::percentOf(const DbSyncProgress& progress) {
    // Guards the division below: a transfer whose total is not known yet, 0 of 0, counts as 0
    // percent.
    if (progress.totalChunks < 1) {
        return 0;
    }
    // The casts keep the fraction that integer division would drop. With 3 of 8 chunks this gives
    // 37.5, which lround turns into 38; an offset past the total, such as 12 of 10, gives 120 and
    // is clamped to 100.
    const double percent =
        static_cast<double>(progress.overallChunkOffset) / static_cast<double>(progress.totalChunks) * 100.0;
    return std::clamp(static_cast<int>(std::lround(percent)), 0, 100);
}

QrDisconnectedWidget::QrDisconnectedWidget(const JoinProjectOwnerDisconnected& state, std::function<void()> onScanAgain,
                                           std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("QrDisconnectedWidget"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    auto* icon = scanQrCardIcon(QStringLiteral("qrDisconnectedIcon"), QStringLiteral("assets/icons/alert-triangle.svg"),
                                tokens.error, 48, this);
    auto* title = SharingStepStyle::colouredLabel(QStringLiteral("unableToConnectTitle"),
                                                  tovrin::tr(QStringLiteral("unableToConnectTitle")),
                                                  Font().w600().s18(), tokens.textPrimary, this);
    auto* message = SharingStepStyle::colouredLabel(QStringLiteral("unableToConnectManualMessage"),
                                                    tovrin::tr(QStringLiteral("unableToConnectManualMessage")),
                                                    Font().w400().s14(), tokens.textSecondary, this);
    auto* scanAgain = scanQrCardButton(QStringLiteral("qrDisconnectedScanAgain"), QStringLiteral("scanAgain"),
                                       std::move(onScanAgain), false, this);
    auto* cancel = scanQrCardButton(QStringLiteral("qrDisconnectedCancel"), QStringLiteral("cancel"),
                                    std::move(onCancel), true, this);
    addScanQrCentred(m_column, icon);
    m_column->addWidget(title);
    m_column->addWidget(message);
    // Taken after the message and before the buttons, so it is 3 here: icon, title and message
    // hold 0 to 2. Inserting at this index puts the progress box between the message and
    // "scanAgain". A widget added above has to come before this line.
    m_progressIndex = m_column->count();
    m_column->addWidget(scanAgain);
    m_column->addWidget(cancel);
    SharingAnimationConstants::iconEntrance(icon);
    SharingAnimationConstants::textEntrance(title, kScanQrCardStep);
    SharingAnimationConstants::textEntrance(message, 2 * kScanQrCardStep);
    SharingAnimationConstants::buttonEntrance(scanAgain, 3 * kScanQrCardStep);
    SharingAnimationConstants::buttonEntrance(cancel, 4 * kScanQrCardStep);
    // Comes last because it may insert the progress box, for which the column and the index must
    // already be set.
    setState(state);
}

// Covers three cases: no progress removes the box, the first progress creates it, and a later one
// only changes its texts. The rest of the card stays as built.
void QrDisconnectedWidget::setState(const JoinProjectOwnerDisconnected& state) {
    if (!state.progress) {
        // Deleting the box also takes it out of the column, so the stored index is right again for
        // a later insert. With no box this does nothing. The pointer must be cleared, or the next
        // progress would write to a deleted widget.
        delete m_progressBox;
        m_progressBox = nullptr;
        return;
    }
    // One number feeds both texts, so they cannot disagree: 38 becomes "38%" in the title and a
    // plain "38" for the text, whose translation gets the bare number.
    const QString percent = QString::number(percentOf(*state.progress));
    const QString title =
        tovrin::tr(QStringLiteral("syncInterrupted"), {{QStringLiteral("progress"), percent + QLatin1Char('%')}});
    const QString text = tovrin::tr(QStringLiteral("percentComplete"), {{QStringLiteral("percent"), percent}});
    if (m_progressBox == nullptr) {
        const AppColorTokens& tokens = widgetColorTokens(this);
        m_progressBox = new QrInfoToastWidget(title, text, QStringLiteral("assets/icons/alert-triangle.svg"),
                                              tokens.error, tokens.textSecondary, this);
        m_progressBox->setObjectName(QStringLiteral("qrDisconnectedProgress"));
        m_column->insertWidget(m_progressIndex, m_progressBox);
        return;
    }
    m_progressBox->setTitle(title);
    m_progressBox->setText(text);
}

// --- QrCameraPermissionWidget ---

QrCameraPermissionWidget::QrCameraPermissionWidget(bool permanentlyDenied, Actions actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("QrCameraPermissionWidget"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* icon = scanQrCardIcon(QStringLiteral("qrCameraPermissionIcon"),
                                QStringLiteral("assets/icons/alert-triangle.svg"), tokens.error, 48, this);
    auto* title = SharingStepStyle::colouredLabel(QStringLiteral("cameraAccessRestricted"),
                                                  tovrin::tr(QStringLiteral("cameraAccessRestricted")),
                                                  Font().w600().s18(), tokens.textPrimary, this);
    // The flag picks both the description and the primary label, "goToSettings" or "retry". The
    // action behind the button is the caller's choice, so the caller must pass one that fits the
    // same flag.
    const QString descriptionKey = permanentlyDenied ? QStringLiteral("cameraAccessRestrictedDescription")
                                                     : QStringLiteral("permissionNeededCamera");
    auto* description = SharingStepStyle::colouredLabel(descriptionKey, tovrin::tr(descriptionKey), Font().w400().s14(),
                                                        tokens.textSecondary, this);
    auto* primary = scanQrCardButton(QStringLiteral("qrCameraPermissionPrimary"),
                                     permanentlyDenied ? QStringLiteral("goToSettings") : QStringLiteral("retry"),
                                     std::move(actions.primary), false, this);
    auto* manual = scanQrCardButton(QStringLiteral("manualConnect"), QStringLiteral("manualConnect"),
                                    std::move(actions.manual), true, this);
    auto* image = scanQrCardButton(QStringLiteral("scanQrFromImage"), QStringLiteral("scanQrFromImage"),
                                   std::move(actions.image), true, this);
    // A flat push button, not an InkButton, so that leaving weighs less than the three choices
    // above it. It is centred at its own width for the same reason.
    auto* cancel = new QPushButton(tovrin::tr(QStringLiteral("cancel")), this);
    cancel->setObjectName(QStringLiteral("qrCameraPermissionCancel"));
    cancel->setAccessibleName(cancel->text());
    cancel->setFlat(true);
    cancel->setCursor(Qt::PointingHandCursor);
    // The callback is moved into the lambda, which lives as long as the connection; actions.cancel
    // must not be used after this line.
    connect(cancel, &QPushButton::clicked, this, [onCancel = std::move(actions.cancel)] {
        if (onCancel) {
            onCancel();
        }
    });
    addScanQrCentred(column, icon);
    column->addWidget(title);
    column->addWidget(description);
    column->addWidget(primary);
    column->addWidget(manual);
    column->addWidget(image);
    addScanQrCentred(column, cancel);
    SharingAnimationConstants::iconEntrance(icon);
    // One counter runs through both loops, so the buttons carry on where the texts stop: title 80
    // ms, description 160, primary 240, manual 320, image 400 and cancel 480.
    int step = 1;
    // The casts give the braced list a single element type; labels and buttons have different
    // pointer types, and the loop would not compile without them.
    for (QWidget* text : {static_cast<QWidget*>(title), static_cast<QWidget*>(description)}) {
        SharingAnimationConstants::textEntrance(text, step++ * kScanQrCardStep);
    }
    for (QWidget* button : {static_cast<QWidget*>(primary), static_cast<QWidget*>(manual), static_cast<QWidget*>(image),
                            static_cast<QWidget*>(cancel)}) {
        SharingAnimationConstants::buttonEntrance(button, step++ * kScanQrCardStep);
    }
}

} // namespace tovrin
