/*
 * Assembles the home page and keeps its floating parts in place. The layout holds one widget, the
 * user-ready listener around a column of app bar and body; the scan button and the drawer overlay
 * lie outside that layout as direct children. Their geometry is therefore set by hand in
 * placeOverlays(), which runs at construction and at each resize. openDrawer() creates the overlay
 * and closeDrawer() discards it, and the overlay pointer doubles as the open flag.
 */
#include "features/template/presentation/widgets/templates_screen.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/settings/presentation/widgets/app_drawer_widget.h"
#include "features/template/presentation/state/create_template_cubit.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/template/presentation/widgets/create_template_listener.h"
#include "features/template/presentation/widgets/scan_qr_fab_widget.h"
#include "features/template/presentation/widgets/template_actions_interactor.h"
#include "features/template/presentation/widgets/template_semantics_ids.h"
#include "features/template/presentation/widgets/templates_body_component.h"
#include "features/user/presentation/state/user_cubit.h"
#include "features/user/presentation/widgets/user_ready_listener.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {
namespace {

// The dimmed layer over the page while the drawer is open; a click beside the drawer closes it.
class DrawerOverlay final : public QWidget {
public:
    // Reparenting makes the drawer a child of the overlay, so deleting the overlay deletes the
    // drawer too. The drawer must not be null; openDrawer() checks that first.
    DrawerOverlay(QWidget* drawer, std::function<void()> onClose, QWidget* parent)
        : QWidget(parent), m_drawer(drawer), m_onClose(std::move(onClose)) {
        setObjectName(QStringLiteral("templatesDrawerOverlay"));
        setFocusPolicy(Qt::StrongFocus);
        m_drawer->setParent(this);
    }

    void relayout() {
        // A widget without a usable size hint reports a width of -1, and the default width then
        // applies. The overlay's own width is the upper limit: a hint of 300 in a window 240 wide
        // gives 240.
        const int width = std::min(
            m_drawer->sizeHint().width() > 0 ? m_drawer->sizeHint().width() : AppDrawerWidget::kWidth, this->width());
        m_drawer->setGeometry(0, 0, width, height());
    }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor barrier = widgetColorTokens(this).textPrimary;
        barrier.setAlphaF(DialogOpener::kBarrierOpacity);
        painter.fillRect(rect(), barrier);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Accepted before the test, so a press on the dimmed layer does not travel on to the page
        // that is its parent.
        event->accept();
        if (!m_drawer->geometry().contains(event->position().toPoint())) {
            m_onClose();
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Also reached from inside the drawer, since Qt hands a key event that a child ignores to
        // its parent. Other keys take the default path.
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            m_onClose();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    QWidget* m_drawer;
    std::function<void()> m_onClose;
};

} // namespace

// The three cubits are fetched unconditionally, while the interactor and the scheduler stay null
// when not registered. The drawer builder is left empty here, which makes openDrawer() use the
// application drawer.
TemplatesScreen::Dependencies TemplatesScreen::Dependencies::fromRegistry(ServiceLocator& locator) {
    Dependencies dependencies;
    dependencies.templateCubit = locator.get<TemplateCubit>();
    dependencies.createTemplateCubit = locator.get<CreateTemplateCubit>();
    dependencies.userCubit = locator.get<UserCubit>();
    if (locator.isRegistered<TemplateActionsInteractor>()) {
        dependencies.interactor = locator.get<TemplateActionsInteractor>();
    }
    if (locator.isRegistered<Scheduler>()) {
        dependencies.scheduler = locator.get<Scheduler>();
    }
    return dependencies;
}

TemplatesScreen::TemplatesScreen(QWidget* parent) : TemplatesScreen(Dependencies::fromRegistry(sl()), parent) {}

TemplatesScreen::TemplatesScreen(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)) {
    setObjectName(QString::fromLatin1(TemplateSemanticsIds::kScreen));
    // The fallback is stored back into m_dependencies, so the body, the scan button and
    // interactor() all share one object.
    if (!m_dependencies.interactor) {
        m_dependencies.interactor = std::make_shared<TemplateActionsInteractor>(
            m_dependencies.templateCubit, m_dependencies.createTemplateCubit, m_dependencies.userCubit);
    }
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // A plain child widget does not paint its palette's background unless this is on.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.background);
    setPalette(palette);

    auto* scaffold = new QWidget();
    scaffold->setObjectName(QStringLiteral("templatesScaffold"));
    auto* column = new QVBoxLayout(scaffold);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title = new QLabel(tovrin::tr(QStringLiteral("logo")));
    title->setObjectName(QStringLiteral("templatesTitle"));
    title->setFont(Font().w800().s20().toFont());
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, tokens.textPrimary);
    title->setPalette(titlePalette);
    BaseAppBar::Options barOptions;
    barOptions.title = title;
    barOptions.leadingWidth = 56;
    barOptions.toolbarHeight = 56;
    barOptions.titleSpacing = 4;
    m_appBar = new BaseAppBar(barOptions, scaffold);
    column->addWidget(m_appBar);

    m_body = new TemplatesBodyComponent(m_dependencies.interactor, m_dependencies.scheduler);
    m_listener = new CreateTemplateListener(m_dependencies.createTemplateCubit, m_dependencies.templateCubit,
                                            m_dependencies.userCubit, m_body, scaffold);
    // The stretch factor gives the listener, with the body in it, the height that the app bar
    // leaves over.
    column->addWidget(m_listener, 1);

    // The first load of the list: as soon as the owner user is there (now, or at its first load).
    std::shared_ptr<TemplateCubit> templateCubit = m_dependencies.templateCubit;
    // The callback holds the cubit's shared pointer and not the screen, so it keeps the cubit
    // alive by itself.
    m_userReady = new UserReadyListener(
        m_dependencies.userCubit, scaffold,
        [templateCubit](const User& user) {
            // The load is started without waiting for it; its result does not come back through
            // this callback.
            detach(templateCubit->getTemplatesForUser(user.userId()), QStringLiteral("getTemplatesForUser"));
        },
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_userReady);

    std::shared_ptr<TemplateActionsInteractor> interactor = m_dependencies.interactor;
    // Capturing the raw screen pointer relies on the button being the screen's child, so it is
    // destroyed no later than the screen's child widgets are.
    m_scanButton = new ScanQrFabWidget([this, interactor] { interactor->onScanQr(this); }, this);
    placeOverlays();
}

bool TemplatesScreen::isDrawerOpen() const {
    return m_drawerOverlay != nullptr;
}

QWidget* TemplatesScreen::drawer() const {
    return m_drawer;
}

void TemplatesScreen::openDrawer() {
    // A second call while the drawer is open changes nothing, so there is at most one current
    // overlay.
    if (m_drawerOverlay != nullptr) {
        return;
    }
    // Built at each opening, so it reads its settings afresh.
    m_drawer = m_dependencies.buildDrawer ? m_dependencies.buildDrawer() : new AppDrawerWidget();
    // A custom builder may return null. No overlay is made then, and isDrawerOpen() stays false.
    if (m_drawer == nullptr) {
        return;
    }
    // Becomes null when the screen is destroyed, so a late close request does nothing.
    QPointer<TemplatesScreen> guard(this);
    m_drawerOverlay = new DrawerOverlay(
        m_drawer,
        [guard] {
            if (guard) {
                guard->closeDrawer();
            }
        },
        this);
    m_drawerOverlay->setGeometry(rect());
    m_drawerOverlay->show();
    // Lifts the overlay above the scan button, which is its sibling.
    m_drawerOverlay->raise();
    // Without the focus, Escape would not reach the overlay's key handler.
    m_drawerOverlay->setFocus();
}

void TemplatesScreen::closeDrawer() {
    if (m_drawerOverlay == nullptr) {
        return;
    }
    // Later: the drawer may be closing itself from one of its own handlers.
    m_drawerOverlay->hide();
    // The drawer goes with the overlay as its child, once control is back in the event loop.
    m_drawerOverlay->deleteLater();
    // Cleared at once, not when the deletion happens, so isDrawerOpen() is false straight away and
    // openDrawer() can already build the next drawer.
    m_drawerOverlay = nullptr;
    m_drawer = nullptr;
}

void TemplatesScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

void TemplatesScreen::placeOverlays() {
    if (m_scanButton != nullptr) {
        const QSize size = m_scanButton->sizeHint();
        // Anchored to the bottom right corner. In a window of 800 by 600, a button of 56 by 56
        // starts at x = 800 - 24 - 56 = 720 and y = 600 - 24 - 56 = 520.
        const QRect fab(width() - kFabMargin - size.width(), height() - kFabMargin - size.height(), size.width(),
                        size.height());
        m_scanButton->setGeometry(fab);
        m_scanButton->raise();
        // In a narrow window the body's column reaches under the scan button: its foot (the create
        // button) then stands above the button's corner instead of under it.
        if (m_body != nullptr) {
            // Right edge of a column centred in the window. With a width of 800 and a column of
            // 600 it is 700, left of a button at 720, so nothing is reserved. With a width of 600
            // and the same column it is 600, past a button at 520, and the reserve is 56 + 24 =
            // 80.
            const int columnRight = (width() + TemplatesBodyComponent::columnWidth(width())) / 2;
            const int reserve = columnRight > fab.left() ? size.height() + kFabMargin : 0;
            // The margin is touched only when it changes, so most steps of a window drag leave the
            // body's layout alone.
            if (m_body->contentsMargins().bottom() != reserve) {
                m_body->setContentsMargins(0, 0, 0, reserve);
            }
        }
    }
    if (m_drawerOverlay != nullptr) {
        m_drawerOverlay->setGeometry(rect());
        // Has to follow the button's raise() above, or the button would show on top of the open
        // drawer.
        m_drawerOverlay->raise();
    }
}

} // namespace tovrin
