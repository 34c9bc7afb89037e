/*
 * Builds and paints one card of the paired-devices list together with the two badges it can carry.
 * The constructor does nearly all the work: it stores the inputs, settles the shown status once
 * from them and the given time, picks the connecting or the status badge, and lays out icon, texts
 * and badge. Painting and the border colour then read that stored status, so a card does not
 * follow later changes by itself and has to be replaced by a new one. Mouse, Space and Enter all
 * end in the clicked signal, which runs the tap action when there is one.
 */
#include "features/synced_devices/presentation/widgets/synced_device_pair_card_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/lan_discovery/presentation/widgets/peer_list_indicators.h"
#include "features/synced_devices/presentation/widgets/synced_devices_ids.h"

#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovrin {

namespace {
constexpr int kPairCardPadding = 12;
constexpr int kPairCardGap = 12;
constexpr int kPairBadgeIconSize = 16;
constexpr int kPairBadgeSpinnerSize = 14;

// Shared by the badges and the card so that their labels keep their own colour. The role has to be
// switched as well as the palette: a colour stored under WindowText has no effect while the label
// draws with another role.
void pairCardTextColour(QLabel* label, const QColor& colour) {
    // Inside the card (a button) a label would take the button's text role.
    label->setForegroundRole(QPalette::WindowText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}
} // namespace

// Pure function of its arguments: the time is passed in, so the same inputs give the same status.
// The checks run from strongest to weakest, and the first that matches decides.
PeerStatus computeSyncedDevicePairCardStatus(bool isMutuallyPaired, bool isPaired,
                                             const std::optional<DateTime>& localPinSetAt, const Peer& peer,
                                             const DateTime& now) {
    // Offline, syncing and error win over any pairing: a mutually paired peer that is offline
    // shows offline.
    if (peer.status != PeerStatus::online) {
        return peer.status;
    }
    if (isMutuallyPaired) {
        return PeerStatus::paired;
    }
    // A pairing without a known pin time gets no grace period and shows online until it is mutual.
    if (!isPaired || !localPinSetAt) {
        return PeerStatus::online;
    }
    // The count is in microseconds, so dividing by 1000 gives milliseconds. With a grace of 5000,
    // a pin 4999 ms old still shows paired and one 5000 ms old shows online. A pin time ahead of
    // now, as after the clock was set back, gives a negative age and shows online too.
    const qint64 sinceMs = now.difference(*localPinSetAt).count() / 1000;
    return sinceMs >= 0 && sinceMs < kSyncedDeviceLocalPinGraceMs ? PeerStatus::paired : PeerStatus::online;
}

// The spinner and the word share one colour. The plain object name set here is replaced by the
// card, which adds the peer's id to it.
SyncedDevicesConnectingBadgeWidget::SyncedDevicesConnectingBadgeWidget(QColor color, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QLatin1String(SyncedDevicesIds::kConnectingBadge));
    auto* spinner = new CircularProgressIndicator(kPairBadgeSpinnerSize, 2, color, 0, this);
    m_label = new QLabel(tovrin::tr(QStringLiteral("connecting")), this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(Font().s12().w600().toFont(m_label->font()));
    pairCardTextColour(m_label, color);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(spinner);
    row->addWidget(m_label);
}

// Gives a translation key, not text to show; the constructor passes it through tr. The busy flag
// matters for online alone, so a paired or syncing peer keeps its own label even when the flag is
// set.
QString PairStatusBadgeWidget::labelKeyFor(PeerStatus status, bool isBusyOnline) {
    switch (status) {
    case PeerStatus::paired:
        return QStringLiteral("paired");
    case PeerStatus::syncing:
        return QStringLiteral("syncingTitle");
    case PeerStatus::error:
        return QStringLiteral("error");
    case PeerStatus::online:
        return isBusyOnline ? QStringLiteral("busy") : QStringLiteral("found");
    // Offline leaves the switch for the fallback below it. Each status is listed and there is no
    // default, so a compiler can warn when a new status is added but not handled.
    case PeerStatus::offline:
        break;
    }
    return QString();
}

// Has the same cases as labelKeyFor and colorFor; a change to one status usually has to be made in
// all three, and in the card's borderColor as well. Busy shares the warning triangle with error
// and differs from it by colour.
QString PairStatusBadgeWidget::iconFor(PeerStatus status, bool isBusyOnline) {
    switch (status) {
    case PeerStatus::paired:
        return QStringLiteral("assets/icons/check-circle.svg");
    case PeerStatus::syncing:
        return QStringLiteral("assets/icons/refresh-cw-05.svg");
    case PeerStatus::error:
        return QStringLiteral("assets/icons/alert-triangle.svg");
    case PeerStatus::online:
        return isBusyOnline ? QStringLiteral("assets/icons/alert-triangle.svg")
                            : QStringLiteral("assets/icons/search.svg");
    case PeerStatus::offline:
        break;
    }
    return QString();
}

// The widget serves to look up the theme's tokens. Green, red and amber come from the network
// quality bars, so they are the same in each theme, while paired and plain online follow the
// tokens.
QColor PairStatusBadgeWidget::colorFor(PeerStatus status, bool isBusyOnline, const QWidget* widget) {
    const AppColorTokens& tokens = widgetColorTokens(widget);
    switch (status) {
    case PeerStatus::paired:
        return tokens.accent;
    case PeerStatus::syncing:
        return NetworkQualityIndicatorWidget::kGreen;
    case PeerStatus::error:
        return NetworkQualityIndicatorWidget::kRed;
    case PeerStatus::online:
        return isBusyOnline ? NetworkQualityIndicatorWidget::kAmber : tokens.textSecondary;
    case PeerStatus::offline:
        break;
    }
    return tokens.textSecondary;
}

// The busy flag is narrowed to online before it is stored, so isBusyOnline() cannot be true for
// another status. The icon is chosen from the narrowed member, which works because m_busyOnline is
// declared before m_icon and is therefore initialised first.
PairStatusBadgeWidget::PairStatusBadgeWidget(PeerStatus status, std::optional<double> networkQuality, bool isBusyOnline,
                                             QWidget* parent)
    : QWidget(parent), m_status(status), m_busyOnline(isBusyOnline && status == PeerStatus::online),
      m_icon(iconFor(status, m_busyOnline)) {
    setObjectName(QLatin1String(SyncedDevicesIds::kStatusBadge));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // An offline badge keeps its empty layout but gets no label, icon widget or bars, so label()
    // and qualityIndicator() stay null and callers must check them. The explicit hide keeps it
    // hidden when the card is shown, and the card's layout then leaves no room for it.
    if (status == PeerStatus::offline) {
        hide();
        return;
    }
    const QColor colour = colorFor(status, m_busyOnline, parent);
    auto* icon = new CIcon(kPairBadgeIconSize, m_icon, colour, this);
    m_label = new QLabel(tovrin::tr(labelKeyFor(status, m_busyOnline)), this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(Font().s12().w600().toFont(m_label->font()));
    pairCardTextColour(m_label, colour);
    row->addWidget(icon);
    row->addWidget(m_label);
    // An unknown quality leaves the bars out altogether, which is different from a known quality
    // of zero: that still gets an indicator.
    if (networkQuality) {
        m_quality = new NetworkQualityIndicatorWidget(*networkQuality, true, NetworkQualitySize::small, this);
        row->addWidget(m_quality);
    }
}

// The status is worked out from m_inputs, not from the parameter, which has been moved from by
// then. This relies on m_inputs being declared before m_status.
SyncedDevicePairCardWidget::SyncedDevicePairCardWidget(Inputs inputs, const DateTime& now, QWidget* parent)
    : QAbstractButton(parent), m_inputs(std::move(inputs)),
      m_status(computeSyncedDevicePairCardStatus(m_inputs.isMutuallyPaired, m_inputs.isPaired, m_inputs.localPinSetAt,
                                                 m_inputs.peer, now)) {
    const QString peerId = m_inputs.peer.id.value();
    // The id makes the name differ from peer to peer, so a card can be found again by name after
    // the list has been rebuilt.
    setObjectName(QLatin1String(SyncedDevicesIds::kCard) + QLatin1Char('.') + peerId);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const AppColorTokens& tokens = widgetColorTokens(parent);

    m_platform = new SyncedDevicePlatformIconWidget(m_inputs.peer.platform, this);
    m_name = new QLabel(this);
    m_name->setObjectName(QLatin1String(SyncedDevicesIds::kCardName));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(Font().s16().w600().toFont(m_name->font()));
    m_name->setMinimumWidth(40);
    // With the Ignored policy the length of the name does not count towards the card's width. A
    // long name is cut off at the space left over instead of pushing the badge out; the minimum of
    // 40 keeps a part of it visible.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name->setText(m_inputs.peer.peerName);
    pairCardTextColour(m_name, tokens.textPrimary);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(m_name);
    // This line depends on the name being known, not on isBusy: a busy peer whose partner has no
    // known name gets the badge without the line.
    if (m_inputs.busyWithDeviceName) {
        m_busyWith = new QLabel(
            tovrin::tr(QStringLiteral("busyWithDevice"), {{QStringLiteral("device"), *m_inputs.busyWithDeviceName}}),
            this);
        m_busyWith->setObjectName(QLatin1String(SyncedDevicesIds::kCardBusyWith));
        m_busyWith->setTextFormat(Qt::PlainText);
        m_busyWith->setFont(Font().s12().toFont(m_busyWith->font()));
        pairCardTextColour(m_busyWith, NetworkQualityIndicatorWidget::kAmber);
        texts->addWidget(m_busyWith);
    }

    // Exactly one of m_connecting and m_badge is set below and the other stays null. A pending
    // request hides the peer's own status, its network quality included.
    QWidget* badge = nullptr;
    if (m_inputs.isPending) {
        m_connecting = new SyncedDevicesConnectingBadgeWidget(tokens.accent, this);
        m_connecting->setObjectName(QLatin1String(SyncedDevicesIds::kConnectingBadge) + QLatin1Char('.') + peerId);
        badge = m_connecting;
    } else {
        m_badge = new PairStatusBadgeWidget(m_status, m_inputs.peer.networkQuality,
                                            m_inputs.isBusy && m_status == PeerStatus::online, this);
        m_badge->setObjectName(QLatin1String(SyncedDevicesIds::kStatusBadge) + QLatin1Char('.') + peerId);
        badge = m_badge;
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPairCardPadding, kPairCardPadding, kPairCardPadding, kPairCardPadding);
    row->setSpacing(kPairCardGap);
    row->addWidget(m_platform, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addWidget(badge, 0, Qt::AlignVCenter);

    // Labels are drawn by the card; clicks go to it, not to them.
    for (QWidget* child : findChildren<QWidget*>()) {
        // The search goes through the whole tree, so the icon, label and bars inside a badge are
        // covered as well. It has to run after the children are made, since one added later would
        // not be included.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        child->setFocusPolicy(Qt::NoFocus);
    }
    // A card without a tap action stays enabled, so that it reads as clearly as the others (the one whose
    // request runs is not dimmed), but takes neither the keyboard nor clicks.
    if (m_inputs.onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    } else {
        setFocusPolicy(Qt::NoFocus);
    }
    // The check is repeated here because a card without an action is still an enabled button and
    // can emit clicked, for example through click().
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.onTap) {
            m_inputs.onTap();
        }
    });

    // Dimming changes the look alone. Whether the card reacts is decided by onTap, so a dimmed
    // card with an action can still be tapped.
    if (m_inputs.hasOtherPending) {
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(kDimmedOpacity);
        setGraphicsEffect(dim);
    }

    // Read out as one control: the name, then what the badge and the busy line say.
    setAccessibleName(m_inputs.peer.peerName);
    // The badge's text comes first and the busy line second, joined by a comma. An offline peer's
    // badge has no label, so its description is empty unless there is a busy line.
    QStringList description;
    if (m_connecting != nullptr) {
        description.append(m_connecting->label()->text());
    } else if (m_badge != nullptr && m_badge->label() != nullptr) {
        description.append(m_badge->label()->text());
    }
    if (m_busyWith != nullptr) {
        description.append(m_busyWith->text());
    }
    setAccessibleDescription(description.join(QStringLiteral(", ")));
    setToolTip(accessibleDescription());
}

// Matches the border to the badge: busy is tested first and under the same condition as the
// badge's, then the stored status decides. Plain online and offline share the light border.
QColor SyncedDevicePairCardWidget::borderColor() const {
    const AppColorTokens& tokens = widgetColorTokens(this);
    if (m_inputs.isBusy && m_status == PeerStatus::online) {
        return NetworkQualityIndicatorWidget::kAmber;
    }
    switch (m_status) {
    case PeerStatus::paired:
        return tokens.accent;
    case PeerStatus::syncing:
        return NetworkQualityIndicatorWidget::kGreen;
    case PeerStatus::error:
        return NetworkQualityIndicatorWidget::kRed;
    case PeerStatus::online:
    case PeerStatus::offline:
        break;
    }
    return tokens.borderLight;
}

// The width is just a starting wish, as the card expands sideways. The height comes from the
// layout, so a card with a busy line is taller; 64 stands in when there is no layout.
QSize SyncedDevicePairCardWidget::sizeHint() const {
    return QSize(320, layout() != nullptr ? layout()->sizeHint().height() : 64);
}

void SyncedDevicePairCardWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppColorTokens& tokens = widgetColorTokens(this);
    // A pen is centred on its path, so the widest one used here, 2, reaches 1 beyond it. Moving
    // the box in by 1 keeps the border from being cut at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(box, kRadius, kRadius);
    painter.fillPath(path, tokens.surface);
    // The tint lies over the surface and under the border. A press, at 0.10, wins over the pointer
    // resting on the card, at 0.04.
    if (isTappable() && (isDown() || underMouse())) {
        QColor hover = tokens.textPrimary;
        hover.setAlphaF(isDown() ? 0.10 : 0.04);
        painter.fillPath(path, hover);
    }
    // Colour and width answer different questions: any focus widens the border to 2, but only
    // focus gained by Tab or Shift+Tab also turns it to the primary colour. Focus from a click
    // keeps the status colour.
    painter.setPen(QPen(hasFocus() && m_keyboardFocus ? tokens.primary : borderColor(), hasFocus() ? 2 : 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void SyncedDevicePairCardWidget::keyPressEvent(QKeyEvent* event) {
    // Enter taps as Space does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() emits clicked, so Enter takes the same path as the mouse.
        if (isTappable()) {
            click();
        }
        // Accepted even without an action, so that Enter does not travel on to a parent widget and
        // trigger something there.
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SyncedDevicePairCardWidget::focusInEvent(QFocusEvent* event) {
    // Remembers how the focus came, because hasFocus() alone cannot tell paintEvent whether the
    // keyboard brought it.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void SyncedDevicePairCardWidget::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

} // namespace tovrin
