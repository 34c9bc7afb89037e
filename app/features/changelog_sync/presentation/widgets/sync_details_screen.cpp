/*
 * Builds the page as a column: the app bar on top and, below it, a scroll area whose body holds
 * the heading and the stepper. fromRegistry() gathers what the page needs from the route and the
 * service locator, and the constructor hands the sync holder, the clock and a retry callback on to
 * the stepper, which follows the holder's states by itself. The screen keeps no sync state of its
 * own; it forwards the bar's close signal as backRequested() and answers the devices signal by
 * navigating.
 */
#include "features/changelog_sync/presentation/widgets/sync_details_screen.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/sync_details_route_data.h"
#include "core/presentation/routing/navigation_extensions.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/presentation/state/sync_cubit.h"
#include "features/changelog_sync/presentation/widgets/sync_details_app_bar_widget.h"
#include "features/changelog_sync/presentation/widgets/sync_details_ids.h"
#include "features/changelog_sync/presentation/widgets/sync_details_stepper_component.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovrin {

namespace {
constexpr int kSyncDetailsBodyPadding = 16;
} // namespace

// Takes the project and the holder from the route and only the clock from the registry. An
// unregistered clock leaves the field null, which the constructor then replaces.
SyncDetailsScreen::Dependencies SyncDetailsScreen::Dependencies::fromRegistry(ServiceLocator& locator,
                                                                              const SyncDetailsRouteData& route) {
    Dependencies dependencies{.projectName = route.projectName, .projectId = route.projectId};
    dependencies.syncCubit = route.syncCubit;
    if (locator.isRegistered<WallClock>()) {
        dependencies.wallClock = locator.get<WallClock>();
    }
    return dependencies;
}

SyncDetailsScreen::SyncDetailsScreen(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)) {
    setObjectName(QLatin1String(SyncDetailsIds::kScreen));
    setAccessibleName(tovrin::tr(QStringLiteral("syncDetailsTitle")));
    setAccessibleDescription(m_dependencies.projectName);
    if (!m_dependencies.wallClock) {
        m_dependencies.wallClock = std::make_shared<SystemWallClock>();
    }
    const AppColorTokens& tokens = widgetColorTokens(parent);

    m_appBar = new SyncDetailsAppBarWidget(this);
    connect(m_appBar, &SyncDetailsAppBarWidget::closeRequested, this, &SyncDetailsScreen::backRequested);
    connect(m_appBar, &SyncDetailsAppBarWidget::manageDevicesRequested, this, &SyncDetailsScreen::openSyncedDevices);

    // Made without a parent because m_scroll->setWidget() below takes it over; from then on the
    // scroll area owns it, with the heading and the stepper as its children.
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("syncDetailsBody"));
    m_heading = new QLabel(tovrin::tr(QStringLiteral("syncDetailsTitle")), body);
    m_heading->setObjectName(QLatin1String(SyncDetailsIds::kHeading));
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setFont(Font().s24().w700().toFont(m_heading->font()));
    QPalette headingPalette = m_heading->palette();
    headingPalette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_heading->setPalette(headingPalette);

    std::function<void()> retry;
    if (const std::shared_ptr<SyncCubit>& cubit = m_dependencies.syncCubit) {
        // The closure holds its own shared reference, so the holder stays alive for as long as the
        // callback exists. A closed holder turns the press into nothing. Without a holder, retry
        // stays an empty function.
        retry = [cubit] {
            if (!cubit->isClosed()) {
                detach(cubit->retryLastSync(), QStringLiteral("SyncDetails.retry"));
            }
        };
    }
    m_stepper =
        new SyncDetailsStepperComponent(m_dependencies.syncCubit, m_dependencies.wallClock, std::move(retry), body);

    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(kSyncDetailsBodyPadding, kSyncDetailsBodyPadding, kSyncDetailsBodyPadding,
                                   kSyncDetailsBodyPadding);
    bodyColumn->setSpacing(kSyncDetailsBodyPadding);
    bodyColumn->addWidget(m_heading);
    bodyColumn->addWidget(m_stepper);
    // Takes up the spare height, so a short timeline stays at the top of a tall window instead of
    // spreading out.
    bodyColumn->addStretch(1);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QLatin1String(SyncDetailsIds::kScroll));
    // The body follows the viewport's width, which matters because the horizontal scroll bar is
    // switched off and could not bring wider content into view.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from button to button; the area scrolls to the one that takes the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidget(body);
    QPalette bodyPalette = m_scroll->viewport()->palette();
    bodyPalette.setColor(QPalette::Window, tokens.surface);
    m_scroll->viewport()->setPalette(bodyPalette);
    body->setAutoFillBackground(true);
    body->setPalette(bodyPalette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(m_scroll, 1);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.surface);
    setPalette(palette);
}

SyncDetailsScreen::~SyncDetailsScreen() = default;

void SyncDetailsScreen::openSyncedDevices() {
    NavigationExtensions::pushSyncedDevices(this, m_dependencies.projectId, m_dependencies.projectName);
}

} // namespace tovrin
