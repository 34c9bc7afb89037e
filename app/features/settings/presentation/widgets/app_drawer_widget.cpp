/*
 * Builds the application's side drawer: a header with a close button, three settings entries, the
 * sync switch and a version line. The constructor lays everything out from a set of optional
 * dependencies, and a missing one leaves its part inert or hidden instead of failing. Entry taps
 * go to the settings navigation with the drawer as context. A tap on the switch starts a coroutine
 * that stores the flag and then brings the switch in line with the result. That coroutine can
 * outlive the drawer, so it checks that the drawer still exists before touching it.
 */
#include "features/settings/presentation/widgets/app_drawer_widget.h"

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/app_switch.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/session/log_session_context.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/settings/domain/navigation/settings_navigation_interactor.h"
#include "features/settings/presentation/widgets/drawer_entry_tile.h"
#include "features/settings/presentation/widgets/folder_outline_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {

namespace {

std::shared_ptr<TaggedLogger> drawerLog() {
    return AppLogger::tag(QStringLiteral("AppDrawer"));
}

// The label belongs to the given parent. The colour is set as WindowText on a copy of the palette,
// which has to be assigned back to take effect.
QLabel* drawerLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The small outlined pill beside the sync title.
class OutlinedBadge final : public QWidget {
public:
    // The font is set here because sizeHint measures the text with font(), and the Fixed policy
    // then holds the badge to exactly that size.
    OutlinedBadge(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text)) {
        setFont(Font().w600().s10().toFont(font()));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(m_text);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The extra 2 leaves a pixel on each side for the outline. Text 30 wide and 12 high gives
        // 30 + 14 + 2 = 46 by 12 + 2 = 14.
        return {metrics.horizontalAdvance(m_text) + 2 * kPaddingX + 2, metrics.height() + 2 * kPaddingY};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppColorTokens& tokens = widgetColorTokens(this);
        // Half a pixel of inset puts the 1-pixel outline on whole pixels inside the widget, and a
        // radius of half the height makes the ends full half circles.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(tokens.primary, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setPen(tokens.primary);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    static constexpr int kPaddingX = 7;
    static constexpr int kPaddingY = 1;
    QString m_text;
};

} // namespace

// Takes what the locator has and leaves the rest null, so the drawer can also be built before or
// without those services. Code that uses a member has to test it first.
AppDrawerWidget::Dependencies AppDrawerWidget::Dependencies::fromRegistry(ServiceLocator& locator) {
    Dependencies dependencies;
    if (locator.isRegistered<FeatureFlagService>()) {
        dependencies.featureFlags = locator.get<FeatureFlagService>();
    }
    if (locator.isRegistered<SettingsNavigationInteractor>()) {
        try {
            dependencies.navigation = locator.get<SettingsNavigationInteractor>();
        } catch (const std::exception& error) {
            // Registered before a router exists to build it from; the entries stay inert.
            drawerLog()->w(QStringLiteral("Settings navigation unavailable"), Json{{"error", error.what()}});
        }
    }
    if (locator.isRegistered<LogSessionContext>()) {
        dependencies.sessionContext = locator.get<LogSessionContext>();
    }
    return dependencies;
}

AppDrawerWidget::AppDrawerWidget(QWidget* parent) : AppDrawerWidget(Dependencies::fromRegistry(sl()), parent) {}

AppDrawerWidget::AppDrawerWidget(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)) {
    setObjectName(QStringLiteral("appDrawer"));
    setAccessibleName(tovrin::tr(QStringLiteral("logo")));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // Read before buildSyncSection runs, because that method hands m_syncEnabled to the switch as
    // its starting value.
    if (m_dependencies.featureFlags) {
        m_syncEnabled = m_dependencies.featureFlags->isEnabled(Feature::sync);
    } else {
        drawerLog()->w(QStringLiteral("No feature flag service; the sync switch shows off"));
    }

    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 16);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addSpacing(8);

    std::shared_ptr<SettingsNavigationInteractor> navigation = m_dependencies.navigation;
    // Makes the tap action for one entry from a member function of the interactor. Given
    // openStorageFolder, a tap calls navigation->openStorageFolder(this), with the drawer as the
    // context. Each action holds its own shared pointer to the interactor, and with a null one it
    // only logs.
    const auto navigate = [this, navigation](void (SettingsNavigationInteractor::*open)(QObject*) const) {
        return [this, navigation, open] {
            if (!navigation) {
                drawerLog()->w(QStringLiteral("No settings navigation to open the entry"));
                return;
            }
            // Nothing of this drawer is touched afterwards: the navigation may close it.
            (navigation.get()->*open)(this);
        };
    };

    m_diagnosticLogs = new DrawerEntryTile(
        new CIcon(DrawerEntryTile::kIconSize, QStringLiteral("assets/icons/clock-stopwatch.svg"), tokens.textPrimary),
        tovrin::tr(QStringLiteral("drawer.diagnosticLogs")),
        navigate(&SettingsNavigationInteractor::openDiagnosticLogs), this);
    m_diagnosticLogs->setObjectName(QStringLiteral("drawerDiagnosticLogsEntry"));
    m_storageFolder = new DrawerEntryTile(new FolderOutlineIcon(DrawerEntryTile::kIconSize, tokens.textPrimary),
                                          tovrin::tr(QStringLiteral("drawer.storageFolder")),
                                          navigate(&SettingsNavigationInteractor::openStorageFolder), this);
    m_storageFolder->setObjectName(QStringLiteral("drawerStorageFolderEntry"));
    m_privacyPolicy = new DrawerEntryTile(
        new CIcon(DrawerEntryTile::kIconSize, QStringLiteral("assets/icons/info-circle.svg"), tokens.textPrimary),
        tovrin::tr(QStringLiteral("drawer.privacyPolicy")), navigate(&SettingsNavigationInteractor::openPrivacyPolicy),
        this);
    m_privacyPolicy->setObjectName(QStringLiteral("drawerPrivacyPolicyEntry"));
    layout->addWidget(m_diagnosticLogs);
    layout->addWidget(m_storageFolder);
    layout->addWidget(m_privacyPolicy);

    auto* divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("drawerDivider"));
    divider->setFixedHeight(1);
    // A plain QWidget does not fill itself with its palette colour unless this is switched on;
    // without it the one-pixel line would not show.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, tokens.borderLight);
    divider->setPalette(dividerPalette);
    auto* dividerRow = new QHBoxLayout();
    dividerRow->setContentsMargins(16, 12, 16, 12);
    dividerRow->addWidget(divider);
    layout->addLayout(dividerRow);

    layout->addWidget(buildSyncSection());
    // The stretch takes the spare height, which pushes the version line to the bottom of the
    // drawer.
    layout->addStretch(1);

    // The session context may be null; the text is then empty and the label is hidden, so it takes
    // no room in the layout.
    const QString version = versionText(m_dependencies.sessionContext.get());
    m_versionLabel = drawerLabel(version, Font().w500().s12().toFont(font()), tokens.textTertiary, this);
    m_versionLabel->setObjectName(QStringLiteral("drawerVersionLabel"));
    m_versionLabel->setAlignment(Qt::AlignCenter);
    m_versionLabel->setVisible(!version.isEmpty());
    layout->addWidget(m_versionLabel);
}

QWidget* AppDrawerWidget::buildHeader() {
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* header = new QWidget(this);
    header->setFixedHeight(56);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 0, 12, 0);
    m_closeButton = new SvgIconButton(
        20, QStringLiteral("assets/icons/x.svg"), [this] { requestClose(); }, tokens.textPrimary, 8, header);
    m_closeButton->setObjectName(QStringLiteral("drawerCloseButton"));
    m_closeButton->setAccessibleName(QStringLiteral("Close menu"));
    // An empty box as wide as the close button keeps the title centred over the drawer.
    auto* balance = new QWidget(header);
    // This needs m_closeButton to exist already, so the button is created first even though it
    // comes last in the row.
    balance->setFixedSize(m_closeButton->sizeHint());
    auto* title =
        drawerLabel(tovrin::tr(QStringLiteral("logo")), Font().w800().s20().toFont(font()), tokens.textPrimary, header);
    title->setObjectName(QStringLiteral("drawerTitle"));
    title->setAlignment(Qt::AlignCenter);
    row->addWidget(balance);
    row->addWidget(title, 1);
    row->addWidget(m_closeButton);
    return header;
}

// Creates m_syncSwitch, which toggleSync later updates, and must therefore run once, during
// construction.
QWidget* AppDrawerWidget::buildSyncSection() {
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("drawerSyncSection"));
    auto* row = new QHBoxLayout(section);
    row->setContentsMargins(16, 4, 16, 4);
    row->setSpacing(12);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    auto* title = drawerLabel(tovrin::tr(QStringLiteral("drawer.syncTitle")), Font().w700().s14().toFont(font()),
                              tokens.textPrimary, section);
    title->setObjectName(QStringLiteral("drawerSyncTitle"));
    auto* badge = new OutlinedBadge(tovrin::tr(QStringLiteral("drawer.syncBadge")), section);
    badge->setObjectName(QStringLiteral("drawerSyncBadge"));
    titleRow->addWidget(title);
    titleRow->addWidget(badge, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    auto* description = drawerLabel(tovrin::tr(QStringLiteral("drawer.syncDescription")),
                                    Font().w400().s12().toFont(font()), tokens.textSecondary, section);
    description->setObjectName(QStringLiteral("drawerSyncDescription"));
    description->setWordWrap(true);
    texts->addLayout(titleRow);
    texts->addWidget(description);

    m_syncSwitch = new AppSwitch(
        m_syncEnabled, [this](bool value) { onSyncSwitchTapped(value); }, tokens.primary, section);
    m_syncSwitch->setObjectName(QStringLiteral("drawerSyncSwitch"));
    m_syncSwitch->setAccessibleName(QStringLiteral("Sync toggle"));

    // The texts take all the spare width, so the description wraps there and the switch stays at
    // the right edge.
    row->addLayout(texts, 1);
    row->addWidget(m_syncSwitch, 0, Qt::AlignVCenter);
    return section;
}

QString AppDrawerWidget::versionText(const LogSessionContext* context) {
    if (context == nullptr) {
        return QString();
    }
    const QString unknown = QStringLiteral("unknown");
    const QString version = context->appVersion.trimmed().isEmpty() ? unknown : context->appVersion.trimmed();
    const QString build = context->buildNumber.trimmed().isEmpty() ? unknown : context->buildNumber.trimmed();
    // Both values go into one arg() call, which replaces the markers in a single pass, so a
    // percent marker inside the version text is not filled with the build number.
    return QStringLiteral("v%1 (%2)").arg(version, build);
}

// With the Fixed horizontal policy set in the constructor, this width is the drawer's actual width
// in a layout; the height comes from the content.
QSize AppDrawerWidget::sizeHint() const {
    return {kWidth, QWidget::sizeHint().height()};
}

void AppDrawerWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), widgetColorTokens(this).surface);
}

// A connected closeRequested handler takes precedence and nothing else is tried. Otherwise the
// search climbs from the parent upwards and stops at the nearest widget that offers closeDrawer(),
// so an outer one is not closed as well.
void AppDrawerWidget::requestClose() {
    if (isSignalConnected(QMetaMethod::fromSignal(&AppDrawerWidget::closeRequested))) {
        Q_EMIT closeRequested();
        return;
    }
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        // The meta object knows only slots, signals and invokable methods, and the signature must
        // match this text exactly. A host whose closeDrawer takes an argument or is an ordinary
        // method is passed over.
        if (w->metaObject()->indexOfMethod("closeDrawer()") >= 0) {
            QMetaObject::invokeMethod(w, "closeDrawer");
            return;
        }
    }
    drawerLog()->w(QStringLiteral("Nothing to close the drawer"));
}

void AppDrawerWidget::onSyncSwitchTapped(bool value) {
    // A second tap while the first value is being stored would race it to the store.
    if (m_syncWritePending) {
        return;
    }
    if (!m_dependencies.featureFlags) {
        drawerLog()->w(QStringLiteral("No feature flag service to store the sync flag"));
        return;
    }
    // The tap handler returns at once and the store runs on as a detached task; the text names
    // that task.
    detach(toggleSync(value), QStringLiteral("AppDrawerWidget sync toggle"));
}

// Everything up to the first co_await runs with the drawer alive. After it the drawer may be gone,
// so members are out of bounds until self has been checked.
QCoro::Task<void> AppDrawerWidget::toggleSync(bool value) {
    QPointer<AppDrawerWidget> self(this);
    // This copy lives in the coroutine and keeps the flag service alive during the write, even if
    // the drawer and its dependencies are destroyed meanwhile.
    std::shared_ptr<FeatureFlagService> flags = m_dependencies.featureFlags;
    // Set before the wait begins, so that onSyncSwitchTapped turns away taps for as long as the
    // write is running.
    m_syncWritePending = true;
    bool stored = true;
    try {
        co_await flags->setEnabled(Feature::sync, value);
    } catch (const std::exception& error) {
        // The failure is only noted and logged here, using no member of the drawer, so the log
        // entry is written even when the drawer has already closed.
        stored = false;
        drawerLog()->e(QStringLiteral("Could not store the sync flag"),
                       Json{{"enabled", value}, {"error", error.what()}});
    }
    if (!self) {
        co_return;
    }
    // Cleared before the outcome is examined, so the switch accepts taps again after a failed save
    // as well as after a successful one.
    m_syncWritePending = false;
    if (!stored) {
        // The switch shows what is in force now, which a failed save may or may not have changed.
        m_syncEnabled = flags->isEnabled(Feature::sync);
        m_syncSwitch->setValue(m_syncEnabled);
        AppToast::show(this, tovrin::tr(QStringLiteral("drawer.syncSaveFailed")), tovrin::tr(QStringLiteral("error")),
                       ToastType::error);
        co_return;
    }
    // The field and the switch change only once the value has been stored, so the two agree with
    // the saved flag.
    m_syncEnabled = value;
    m_syncSwitch->setValue(value);
    drawerLog()->i(QStringLiteral("Sync flag changed"), Json{{"enabled", value}});
    AppToast::show(this, tovrin::tr(QStringLiteral("drawer.syncRestartRequired")),
                   tovrin::tr(value ? QStringLiteral("drawer.syncEnabled") : QStringLiteral("drawer.syncDisabled")),
                   ToastType::success);
}

} // namespace tovrin
