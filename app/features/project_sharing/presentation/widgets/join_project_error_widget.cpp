/*
 * Turns the error code of a join into a centred column with an icon, a title, a message and one
 * button. presentationFor maps the code to translation keys and an icon path; the constructor
 * translates the keys, chooses the icon's colour and the button's action, and builds the column.
 * The message passed in appears only for codes that have no message key. The code is fixed at
 * construction, so showing another error takes a new widget.
 */
#include "features/project_sharing/presentation/widgets/join_project_error_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/icons/scaled_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

namespace {
// The application's icon set has no network glyphs; each picture stands for the kind of trouble.
const QString kJoinErrorNoConnectionIcon = QStringLiteral("assets/icons/x-circle.svg");
const QString kJoinErrorBlockedIcon = QStringLiteral("assets/icons/error-circle.svg");
const QString kJoinErrorNoSignalIcon = QStringLiteral("assets/icons/alert-triangle.svg");
const QString kJoinErrorQrIcon = QStringLiteral("assets/icons/qr-code.svg");
const QString kJoinErrorNetworkLockedIcon = QStringLiteral("assets/icons/info-circle.svg");
const QString kJoinErrorNetworkBackIcon = QStringLiteral("assets/icons/success-circle.svg");
const QString kJoinErrorTimerIcon = QStringLiteral("assets/icons/clock-stopwatch.svg");
const QString kJoinErrorSyncIcon = QStringLiteral("assets/icons/refresh-cw-05.svg");
const QString kJoinErrorDoneIcon = QStringLiteral("assets/icons/check-circle.svg");

// The colour is set on the WindowText role, which a QLabel uses for its text. Word wrap lets a
// long translation grow downwards instead of widening the column.
QLabel* joinErrorLabel(const QString& text, const QFont& font, const QColor& color, const QString& name,
                       QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}
} // namespace

// The result depends on the code alone, so it can be asked for without a widget. It holds keys,
// not finished text, and std::nullopt in second place means that the caller's message is shown.
// codeExpired, for example, gives the title qrExpired, the message qrExpiredMessage, the stopwatch
// icon and the button requestNewQr.
JoinProjectErrorWidget::Presentation JoinProjectErrorWidget::presentationFor(JoinProjectErrorCode code) {
    const QString connectionFailed = QStringLiteral("connectionFailedTitle");
    const QString tryAgain = QStringLiteral("tryAgain");
    switch (code) {
    case JoinProjectErrorCode::connectionFailed:
        return {connectionFailed, QStringLiteral("connectionFailedSameWifi"), kJoinErrorNoConnectionIcon, tryAgain};
    case JoinProjectErrorCode::hostNotFound:
        return {connectionFailed, QStringLiteral("connectionFailedFirewall"), kJoinErrorBlockedIcon, tryAgain};
    // Both codes use the same title and message as connectionFailed and differ from it in the icon
    // and in the button, which says retry.
    case JoinProjectErrorCode::networkUnavailable:
    case JoinProjectErrorCode::networkError:
        return {connectionFailed, QStringLiteral("connectionFailedSameWifi"), kJoinErrorNoSignalIcon,
                QStringLiteral("retry")};
    case JoinProjectErrorCode::invalidCode:
        return {QStringLiteral("invalidCode"), std::nullopt, kJoinErrorQrIcon, tryAgain};
    case JoinProjectErrorCode::invalidQr:
        return {QStringLiteral("invalidQrCode"), std::nullopt, kJoinErrorQrIcon, QStringLiteral("scanAgain")};
    // This is the one case whose button names the settings. The constructor tests for the same
    // code when it picks the button's action, so a change to one belongs in the other as well.
    case JoinProjectErrorCode::localNetworkDenied:
        return {QStringLiteral("localNetworkDeniedTitle"), QStringLiteral("localNetworkDeniedJoinMessage"),
                kJoinErrorNetworkLockedIcon, QStringLiteral("goToSettings")};
    case JoinProjectErrorCode::localNetworkRestored:
        return {QStringLiteral("localNetworkRestoredTitle"), std::nullopt, kJoinErrorNetworkBackIcon, tryAgain};
    case JoinProjectErrorCode::codeExpired:
        return {QStringLiteral("qrExpired"), QStringLiteral("qrExpiredMessage"), kJoinErrorTimerIcon,
                QStringLiteral("requestNewQr")};
    // Both codes look the same here; what sets them apart for the user is the message given to the
    // constructor.
    case JoinProjectErrorCode::syncFailed:
    case JoinProjectErrorCode::syncInterrupted:
        return {QStringLiteral("syncFailed"), std::nullopt, kJoinErrorSyncIcon, tryAgain};
    case JoinProjectErrorCode::alreadyJoined:
        return {QStringLiteral("alreadyJoined"), std::nullopt, kJoinErrorDoneIcon, QStringLiteral("done")};
    case JoinProjectErrorCode::hostUnreachable:
        return {connectionFailed, QStringLiteral("joinErrorHostUnreachable"), kJoinErrorNoConnectionIcon, tryAgain};
    case JoinProjectErrorCode::networkTimeout:
        return {connectionFailed, QStringLiteral("joinErrorNetworkTimeout"), kJoinErrorTimerIcon, tryAgain};
    case JoinProjectErrorCode::connectionRefused:
        return {connectionFailed, QStringLiteral("joinErrorConnectionRefused"), kJoinErrorBlockedIcon, tryAgain};
    }
    // The switch has no default, so compilers that warn about unhandled enum values can point out
    // a new code. A value that matches no case is shown as a general connection failure with the
    // caller's message.
    return {connectionFailed, std::nullopt, kJoinErrorNoConnectionIcon, tryAgain};
}

JoinProjectErrorWidget::JoinProjectErrorWidget(const QString& message, JoinProjectErrorCode code,
                                               std::function<void()> onRetry, std::function<void()> onSettings,
                                               QWidget* parent)
    : QWidget(parent), m_code(code) {
    setObjectName(QStringLiteral("JoinProjectErrorWidget"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    const Presentation shown = presentationFor(code);
    // These two codes report a good state rather than a failure, so their icon takes the primary
    // colour instead of the error colour.
    const bool isGood =
        code == JoinProjectErrorCode::localNetworkRestored || code == JoinProjectErrorCode::alreadyJoined;

    m_icon = new ScaledIcon(64, shown.iconPath, isGood ? tokens.primary : tokens.error, this);
    m_icon->setObjectName(QStringLiteral("joinProjectErrorIcon"));
    m_title = joinErrorLabel(tovrin::tr(shown.titleKey), Font().w700().s20().toFont(font()), tokens.textPrimary,
                             QStringLiteral("joinProjectErrorTitle"), this);
    // A message key wins over the given message: hostNotFound shows its translated firewall text
    // whatever was passed in, while syncFailed shows the passed message as it is.
    m_message =
        joinErrorLabel(shown.messageKey ? tovrin::tr(*shown.messageKey) : message, Font().w400().s14().toFont(font()),
                       tokens.textSecondary, QStringLiteral("joinProjectErrorMessage"), this);

    // Retry is the starting choice, and the settings action replaces it only for a denied local
    // network and only if one was given. For any other code onSettings is ignored, and a denied
    // network without it keeps the retry action.
    std::function<void()> action = std::move(onRetry);
    if (code == JoinProjectErrorCode::localNetworkDenied && onSettings) {
        action = std::move(onSettings);
    }
    // The action is moved into the button, so the local variable must not be used after this.
    m_button = new InkButton(tovrin::tr(shown.buttonKey), std::move(action), this);
    m_button->setObjectName(QStringLiteral("joinProjectErrorButton"));
    m_button->setAccessibleName(m_button->label());
    m_button->setFillColor(tokens.primary);
    m_button->setContentColor(tokens.onPrimary);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    // With no spacing of its own, the layout leaves exactly the gaps added below: 16 under the
    // icon, 8 under the title and 24 above the button. The stretches at both ends centre the
    // column vertically.
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(m_title);
    layout->addSpacing(8);
    layout->addWidget(m_message);
    layout->addSpacing(24);
    layout->addWidget(m_button);
    layout->addStretch(1);
    // The widget takes the translated title as its accessible name, so assistive technology can
    // announce which error is shown.
    setAccessibleName(m_title->text());
    // Focus given to the widget goes to the button, its only control, so the keyboard can use it
    // at once.
    setFocusProxy(m_button);
}

} // namespace tovrin
