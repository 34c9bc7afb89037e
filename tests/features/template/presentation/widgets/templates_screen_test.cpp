/*
 * Drives the templates screen with clicks, keys, menus and accessible actions, and checks its
 * widgets, the calls that reach the repository, the toasts, the routes and the log. Real cubits
 * and use cases run over a FakeTemplateRepository, and delays follow a FakeScheduler that moves on
 * when a test advances it. The usual order is to load the owner, seed templates and then open the
 * screen; tests of the missing owner or of a failed load depart from it on purpose. The screen is
 * opened alone in a window, or as the router's home page where a test follows a route. After an
 * action settle() must run before its results can be seen.
 */
#include "core/data/feature_flags/feature_flag_service_impl.h"
#include "core/domain/services/device/device_identity_service.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/graph_route_data.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/routing/scan_qr_route_data.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/bottom_sheet/input_bottom_sheet.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "features/project_sharing/presentation/widgets/share_dialog_test_services.h"
#include "features/project_sharing/presentation/widgets/share_qr_dialog_component.h"
#include "features/settings/presentation/widgets/app_drawer_widget.h"
#include "features/template/domain/usecases/create_template.h"
#include "features/template/domain/usecases/delete_template_cascade.h"
#include "features/template/domain/usecases/duplicate_template.h"
#include "features/template/domain/usecases/get_templates_for_user.h"
#include "features/template/domain/usecases/rename_template.h"
#include "features/template/domain/usecases/update_template.h"
#include "features/template/presentation/state/create_template_cubit.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/template/presentation/widgets/create_new_template_widget.h"
#include "features/template/presentation/widgets/fake_template_repository.h"
#include "features/template/presentation/widgets/scan_qr_fab_widget.h"
#include "features/template/presentation/widgets/template_actions_interactor.h"
#include "features/template/presentation/widgets/template_card_widget.h"
#include "features/template/presentation/widgets/template_semantics_ids.h"
#include "features/template/presentation/widgets/templates_body_component.h"
#include "features/template/presentation/widgets/templates_list_widget.h"
#include "features/template/presentation/widgets/templates_screen.h"
#include "features/user/user_test_stack.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/fixed_device_identity.h"
#include "support/log_capture.h"
#include "support/menus.h"
#include "support/qstring_printers.h"
#include "support/sequential_id_generator.h"
#include "support/ui_grabs.h"
#include "support/widget_overlaps.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Both cubits work on the one repository, so what a change stores is there when the list is next
// read. The toast controller and the sheet scheduler are set through static calls and outlast a
// test object, so SetUp installs them and TearDown takes them away again.
class TemplatesScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The controller gets the scheduler and its wall clock together, so the time a toast sees
        // is the time the tests advance.
        controller = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
        AppToast::setController(controller);
        BottomSheetService::setScheduler(scheduler);
        // A second on at each reading, from 2025-03-01T00:00:01Z.
        auto clock = std::make_shared<test::FakeHybridClock>(DateTime::utc(2025, 3, 1).add(1s), 1s);
        // The list cubit and the change cubit below are joined by nothing but the repository; a
        // reload after a change has to come from the screen's side.
        templateCubit = std::make_shared<TemplateCubit>(std::make_shared<GetTemplatesForUser>(repository));
        createCubit = std::make_shared<CreateTemplateCubit>(
            std::make_shared<CreateTemplate>(
                repository, std::make_shared<test::SequentialIdGenerator>(QStringLiteral("01hnew")), clock),
            std::make_shared<UpdateTemplate>(repository, clock), std::make_shared<DeleteTemplateCascade>(repository),
            std::make_shared<DuplicateTemplate>(repository), std::make_shared<RenameTemplate>(repository, clock));
    }

    // The order matters. The window goes first since the router's navigator sits in its layout,
    // then the router. The loop is drained while the toast controller and the sheet scheduler are
    // still installed, so that work left over from closing widgets can still use them. The second
    // drain handles what the end of the controller may have queued.
    void TearDown() override {
        window.reset();
        router.reset();
        test::drainEventLoop();
        BottomSheetService::setScheduler(nullptr);
        AppToast::setController(nullptr);
        controller.reset();
        test::drainEventLoop();
    }

    // Waits until the user exists and then drains the loop, so that work queued by the new user
    // state is done on return. It may be called before or after the screen is opened; one test
    // relies on the latter.
    void loadUser() {
        test::await(users.cubit->getOrCreateUser());
        test::drainEventLoop();
    }
    // Dereferences the loaded id, so loadUser must have run. That also goes for seed, which calls
    // this.
    QString owner() const { return *users.cubit->loadedUserId(); }

    // Templates of the owner, given newest first.
    void seed(const QStringList& names) {
        // The position gives both id and date: the first name becomes tpl0 of 10 January, the
        // second tpl1 of 9 January. Ten names reach 1 January, and a longer list would run out of
        // days. Entries are appended and the ids start again at tpl0, so clear the repository
        // before seeding a second time.
        int i = 0;
        for (const QString& name : names) {
            const DateTime at = DateTime::utc(2025, 1, 10 - i);
            repository->templates.append(
                TemplateEntity{QStringLiteral("tpl%1").arg(i), name, owner(), std::nullopt, at, at});
            ++i;
        }
    }

    TemplatesScreen::Dependencies dependencies() {
        TemplatesScreen::Dependencies d;
        d.templateCubit = templateCubit;
        d.createTemplateCubit = createCubit;
        d.userCubit = users.cubit;
        d.scheduler = scheduler;
        // A test that wants its own device identity must set it before opening the screen, because
        // it is read here. Without one the screen still has an interactor, as the last test shows
        // by calling it.
        if (identity) {
            d.interactor = std::make_shared<TemplateActionsInteractor>(d.templateCubit, d.createTemplateCubit,
                                                                       d.userCubit, identity);
        }
        // Called when the screen wants its drawer, so the fixture has to outlive the screen. The
        // drawer is made without a parent and left to the caller.
        d.buildDrawer = [this] {
            AppDrawerWidget::Dependencies drawer;
            drawer.featureFlags = std::make_shared<FeatureFlagServiceImpl>(preferences);
            return new AppDrawerWidget(drawer);
        };
        return d;
    }

    // The screen alone in a desktop-sized window.
    TemplatesScreen* openScreen(QSize size = QSize(1280, 720)) {
        // Assigning here destroys a window opened earlier, together with its screen.
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // Without margins the screen fills the window, so a window size given by a test is also
        // the screen's size.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* screen = new TemplatesScreen(dependencies());
        // The layout makes the screen a child of the window, so the returned pointer is good until
        // the window is reset.
        layout->addWidget(screen);
        window->resize(size);
        window->show();
        settle();
        return screen;
    }

    // The screen as the router's home page, so cards can open the project route.
    TemplatesScreen* openRoutedScreen() {
        AppRouter::Dependencies routerDependencies;
        // Registered before the router starts, since the home page is built from it. The builder
        // makes a new screen with the same cubits whenever the route's page is built.
        routerDependencies.pageBuilders.insert(QStringLiteral("templates"), [this](const RouteMatch&) -> QWidget* {
            return new TemplatesScreen(dependencies());
        });
        router = std::make_unique<AppRouter>(routerDependencies);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Placed in the window before the start, so that the home page can be found below the
        // window at the end of this method.
        layout->addWidget(router->navigator());
        router->start();
        window->resize(1280, 720);
        window->show();
        settle();
        // Gives null if the home page holds no templates screen, so callers check it first.
        return window->findChild<TemplatesScreen*>();
    }

    // The first drain lets queued work run and set its timers, the second of fake time lets those
    // timers fire, and the last drain delivers what they queued. A delay longer than one second
    // needs a further advance.
    void settle() {
        test::drainEventLoop();
        scheduler->advance(1s);
        test::drainEventLoop();
    }

    static QStringList cardNames(TemplatesScreen* screen) {
        QStringList names;
        // The body has no list widget while there are no templates, so an empty result means
        // either no list or no cards.
        if (TemplatesListWidget* list = screen->body()->list()) {
            for (TemplateCardWidget* card : list->cards()) {
                names << card->nameLabel()->text();
            }
        }
        return names;
    }

    // Finds the card by the object name made from the template's id and gives null if there is
    // none. Tests look a card up again before the next action, since a reload may have replaced
    // it.
    static TemplateCardWidget* card(TemplatesScreen* screen, const QString& id) {
        return screen->findChild<TemplateCardWidget*>(TemplateSemanticsIds::card(id));
    }

    static QStringList menuTexts(QMenu* menu) { return test::menuTexts(menu); }

    // Chooses the menu entry with that text, then lets its action run.
    void choose(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                // The method returns right after this: settling may destroy the menu and its
                // actions, so the loop must not go on to the next one.
                action->trigger();
                settle();
                return;
            }
        }
        ADD_FAILURE() << "no menu entry " << text.toStdString();
    }

    // The input sheet that is open and not on its way out, or null.
    InputBottomSheet* openSheet() const {
        for (InputBottomSheet* sheet : window->findChildren<InputBottomSheet*>()) {
            BottomSheet* frame = BottomSheet::of(sheet);
            // A closing sheet stays among the window's children until it is gone. Without this
            // test a sheet that has just been submitted would still count as open.
            if (frame != nullptr && !frame->isClosing()) {
                return sheet;
            }
        }
        return nullptr;
    }

    // Null while no toast is showing, which some tests check for.
    AnimatedToast* toast() const { return controller->current(); }

    // The window with the popup drawn where it stands: a popup is a window of its own.
    void grabWithPopup(QWidget* popup, const QString& name) {
        QPixmap picture = window->grab();
        {
            // The inner block ends the painter before the pixmap is read again below.
            QPainter painter(&picture);
            // A popup's pos() is in screen coordinates, so it is mapped into the window before the
            // popup is drawn there.
            painter.drawPixmap(window->mapFromGlobal(popup->pos()), popup->grab());
        }
        // saveGrab takes a widget, so the combined picture is put on a label of exactly its size.
        QLabel label;
        label.setPixmap(picture);
        label.resize(picture.size());
        test::saveGrab(&label, name);
    }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<AppToastController> controller;
    // Stays null unless a test sets it; dependencies() takes that as a sign to leave the
    // interactor to the screen.
    std::shared_ptr<test::FixedDeviceIdentity> identity;
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    test::UserStack users;
    std::shared_ptr<test::FakeTemplateRepository> repository = std::make_shared<test::FakeTemplateRepository>();
    std::shared_ptr<TemplateCubit> templateCubit;
    std::shared_ptr<CreateTemplateCubit> createCubit;
    std::unique_ptr<AppRouter> router;
    std::unique_ptr<QWidget> window;
};

TEST_F(TemplatesScreenTest, ListsTheOwnersTemplatesNewestFirstWithTheirCount) {
    loadUser();
    seed({QStringLiteral("Cooling loop B"), QStringLiteral("Pump station"), QStringLiteral("Boiler house")});
    TemplatesScreen* screen = openScreen();

    EXPECT_EQ(screen->objectName(), QStringLiteral("templatesScreen"));
    // One line proves that opening the screen reads the list once, for this owner, and asks
    // nothing else of the repository.
    EXPECT_EQ(repository->calls, QStringList{QStringLiteral("list ") + owner()});
    ASSERT_NE(screen->body()->heading(), nullptr);
    EXPECT_EQ(screen->body()->heading()->text(), QStringLiteral("templates (3)"));
    EXPECT_EQ(cardNames(screen), (QStringList{QStringLiteral("Cooling loop B"), QStringLiteral("Pump station"),
                                              QStringLiteral("Boiler house")}));
    // The ids follow from the order given to seed, so tpl0 is "Cooling loop B".
    for (const QString& id : {QStringLiteral("tpl0"), QStringLiteral("tpl1"), QStringLiteral("tpl2")}) {
        EXPECT_NE(card(screen, id), nullptr) << id.toStdString();
        EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("templateCardOptions_") + id), nullptr);
    }
    EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("templatesBody")), nullptr);
    EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("templatesList")), nullptr);
    EXPECT_NE(screen->findChild<CreateNewTemplateWidget*>(QStringLiteral("createNewTemplateButton")), nullptr);
    EXPECT_NE(screen->findChild<ScanQrFabWidget*>(QStringLiteral("scanQrFab")), nullptr);
    // The list is a readable column in the middle of a wide window.
    TemplatesListWidget* list = screen->body()->list();
    EXPECT_LE(list->width(), TemplatesBodyComponent::kMaxColumnWidth);
    // The centre is mapped into the window, as the list's own coordinates start at its own corner.
    // At a width of 1280 it must lie within 4 pixels of 640.
    const QPoint listCentre = list->mapTo(window.get(), list->rect().center());
    EXPECT_NEAR(listCentre.x(), window->width() / 2, 4);
    test::saveGrab(window.get(), QStringLiteral("templates_screen"));
}

TEST_F(TemplatesScreenTest, TheScanButtonCoversNothingFromTheSmallestWindowUp) {
    loadUser();
    seed({QStringLiteral("Cooling loop B"), QStringLiteral("Pump station")});
    TemplatesScreen* screen = openScreen();
    // The main window's minimum size (800 x 600) less nothing: the screen fills it.
    for (const QSize size : {QSize(800, 600), QSize(900, 640), QSize(1000, 700), QSize(1280, 720)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        // The same screen is resized from step to step, so this also checks that the layout
        // follows a change of size after opening.
        window->resize(size);
        settle();
        QWidget* fab = screen->findChild<ScanQrFabWidget*>(QStringLiteral("scanQrFab"));
        QWidget* create = screen->body()->createButton();
        ASSERT_NE(create, nullptr);
        // The two buttons need not share a parent, so both areas are brought into window
        // coordinates before they are compared.
        const QRect fabArea(fab->mapTo(window.get(), QPoint(0, 0)), fab->size());
        const QRect createArea(create->mapTo(window.get(), QPoint(0, 0)), create->size());
        EXPECT_FALSE(fabArea.intersects(createArea));
        // Not overlapping is not enough: a button pushed out of the window would pass that check,
        // so both must lie within it as well.
        EXPECT_TRUE(window->rect().contains(createArea));
        EXPECT_TRUE(window->rect().contains(fabArea));
        if (size == QSize(800, 600)) {
            test::saveGrab(window.get(), QStringLiteral("templates_screen_800x600"));
        }
    }
}

TEST_F(TemplatesScreenTest, AFirstStartShowsTheEmptyListAndTheCreateButton) {
    loadUser();
    TemplatesScreen* screen = openScreen();

    EXPECT_EQ(screen->body()->heading()->text(), QStringLiteral("templates (0)"));
    // With nothing to list there is no list widget at all; a separate empty view takes its place,
    // and the create button stays.
    EXPECT_EQ(screen->body()->list(), nullptr);
    EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("templatesEmpty")), nullptr);
    EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("noTemplatesYet"))->text(), QStringLiteral("noTemplatesYet"));
    EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("noTemplatesYetHint"))->text(),
              QStringLiteral("noTemplatesYetHint"));
    EXPECT_NE(screen->body()->createButton(), nullptr);
    test::saveGrab(window.get(), QStringLiteral("templates_empty"));
}

// At the window's smallest size the scan button stands beside "Create new template", not over it, and
// nothing else overlaps; every control has a name and no two items of the list share one.
TEST_F(TemplatesScreenTest, AtTheSmallestWindowNothingOverlapsAndEveryControlIsNamed) {
    loadUser();
    struct Case {
        const char* name;
        QStringList templates;
        QSize size;
    };
    // Two cases share the size 800 x 600, with six templates and with none, and later ones go down
    // to 400 x 300. A new window is opened for each, so no layout is carried over from the case
    // before.
    for (const Case& c : {
             Case{"a full list",
                  {QStringLiteral("Cooling loop B"), QStringLiteral("Pump station"), QStringLiteral("Boiler house"),
                   QStringLiteral("Water works"), QStringLiteral("Compressor hall"), QStringLiteral("Cooling tower")},
                  QSize(800, 600)},
             Case{"no templates yet", {}, QSize(800, 600)},
             Case{"640", {QStringLiteral("Cooling loop B"), QStringLiteral("Pump station")}, QSize(640, 480)},
             Case{"560", {QStringLiteral("Cooling loop B"), QStringLiteral("Pump station")}, QSize(560, 420)},
             Case{"480", {QStringLiteral("Cooling loop B"), QStringLiteral("Pump station")}, QSize(480, 360)},
             Case{"400", {QStringLiteral("Cooling loop B"), QStringLiteral("Pump station")}, QSize(400, 300)},
             Case{"e400", {}, QSize(400, 300)},
             Case{"a wide window", {QStringLiteral("Boiler house")}, QSize(1280, 720)},
         }) {
        SCOPED_TRACE(c.name);
        // seed appends and numbers from tpl0 again, so leftovers of the previous case would give
        // two cards the same id.
        repository->templates.clear();
        seed(c.templates);
        TemplatesScreen* screen = openScreen(c.size);
        ASSERT_NE(screen->body()->createButton(), nullptr);
        // Comparing with an empty list, and not just asking whether there are overlaps, makes a
        // failure print the controls concerned.
        EXPECT_EQ(test::overlappingControls(window.get()), QStringList());
        const QRect create = test::shownRectInWindow(screen->body()->createButton());
        const QRect scan = test::shownRectInWindow(screen->scanButton());
        EXPECT_FALSE(create.intersects(scan));
        EXPECT_GE(create.height(), 48);
        const QList<test::AccessibleNode> tree = test::accessibleTree(window.get());
        EXPECT_EQ(test::unnamedControls(tree), QStringList());
        EXPECT_EQ(test::sharedNamesInGroups(tree), QStringList());
        // Size and number of templates go into the name, for example templates_screen_800x600_6,
        // so the full and the empty list at one size do not overwrite each other.
        test::saveGrab(window.get(), QStringLiteral("templates_screen_%1x%2_%3")
                                         .arg(c.size.width())
                                         .arg(c.size.height())
                                         .arg(c.templates.size()));
        // The old window goes before the next one is opened, and draining clears what it left in
        // the event queue.
        window.reset();
        test::drainEventLoop();
    }
}

TEST_F(TemplatesScreenTest, BeforeTheOwnerIsLoadedTheBodyIsEmptyAndScanningIsRefused) {
    // Opened before loadUser on purpose: without an owner there is nobody to read templates for,
    // so the body has no content and the repository is not asked.
    TemplatesScreen* screen = openScreen();
    EXPECT_EQ(screen->body()->content(), nullptr);
    EXPECT_TRUE(repository->calls.isEmpty());

    // The button can be clicked without an owner, but the action ends in an error toast.
    QTest::mouseClick(screen->scanButton(), Qt::LeftButton);
    settle();
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->title(), QStringLiteral("error"));
    EXPECT_EQ(toast()->message(), QStringLiteral("userNotLoaded"));
    EXPECT_EQ(toast()->type(), ToastType::error);

    // The owner's first load is the list's first load.
    loadUser();
    settle();
    // Exactly one read, made when the owner arrived, although the screen was already open by then.
    EXPECT_EQ(repository->calls, QStringList{QStringLiteral("list ") + owner()});
    EXPECT_EQ(screen->body()->heading()->text(), QStringLiteral("templates (0)"));
}

TEST_F(TemplatesScreenTest, CreatingTakesATrimmedNameAndReloadsTheList) {
    loadUser();
    seed({QStringLiteral("Boiler house")});
    TemplatesScreen* screen = openScreen();

    QTest::mouseClick(screen->body()->createButton(), Qt::LeftButton);
    settle();
    InputBottomSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleBar()->title(), QStringLiteral("createNewTemplate"));
    EXPECT_EQ(sheet->submitButton()->label(), QStringLiteral("create"));
    EXPECT_TRUE(sheet->field()->text().isEmpty());

    sheet->field()->setText(QStringLiteral("Pump station"));
    // Brings the sheet to its final place, so the picture does not depend on how far its animation
    // has come.
    BottomSheet::of(sheet)->finishAnimation();
    test::saveGrab(window.get(), QStringLiteral("templates_create_sheet"));

    // Blank: refused, the sheet stays.
    sheet->field()->setText(QStringLiteral("   "));
    sheet->submit();
    settle();
    // The refused name leaves an error text on the field, and the very same sheet stays open,
    // neither closed nor replaced.
    EXPECT_TRUE(sheet->errorText().has_value());
    EXPECT_EQ(openSheet(), sheet);

    sheet->field()->setText(QStringLiteral("  Pump station  "));
    sheet->submit();
    settle();

    EXPECT_EQ(openSheet(), nullptr);
    // The name arrives without the spaces around it. A single "create" line shows that the blank
    // attempt stopped before the repository, and the second "list" line is the reload after the
    // success.
    EXPECT_EQ(repository->calls, (QStringList{QStringLiteral("list ") + owner(), QStringLiteral("create Pump station"),
                                              QStringLiteral("list ") + owner()}));
    EXPECT_EQ(screen->body()->heading()->text(), QStringLiteral("templates (2)"));
    // The repository prepends what is created, so the new template stands above the seeded one.
    EXPECT_EQ(cardNames(screen), (QStringList{QStringLiteral("Pump station"), QStringLiteral("Boiler house")}));
}

// Each way of opening the menu offers the same four entries in order.
TEST_F(TemplatesScreenTest, TheCardMenuOpensFromTheButtonASecondaryClickAndALongPress) {
    loadUser();
    seed({QStringLiteral("Boiler house"), QStringLiteral("Pump station"), QStringLiteral("Cooling loop B")});
    TemplatesScreen* screen = openScreen();
    TemplateCardWidget* target = card(screen, QStringLiteral("tpl1"));
    ASSERT_NE(target, nullptr);
    const QStringList expected{QStringLiteral("rename"), QStringLiteral("duplicate"), QStringLiteral("share"),
                               QStringLiteral("delete")};

    struct Case {
        const char* name;
        std::function<void()> open;
    };
    // Each entry opens the menu and returns while it is still showing, so the loop can look at it
    // straight afterwards. The mouse presses are not released here but at the end of each round.
    const Case cases[] = {
        {"options button", [&] { QTest::mousePress(target->optionsButton(), Qt::LeftButton); }},
        {"secondary click",
         [&] {
             // The event is sent straight to the card, with the same point given once in card
             // coordinates and once in screen coordinates.
             QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(40, 20), target->mapToGlobal(QPoint(40, 20)));
             QApplication::sendEvent(target, &event);
         }},
        {"long press",
         [&] {
             // The button is held down while fake time moves on by the long-press delay; a release
             // before that would make it a click.
             QTest::mousePress(target, Qt::LeftButton, {}, QPoint(60, 20));
             scheduler->advance(TemplateCardWidget::kLongPressDelay);
         }},
    };
    for (const Case& c : cases) {
        c.open();
        auto* menu = target->findChild<QMenu*>(QStringLiteral("templateCardMenu"));
        ASSERT_NE(menu, nullptr) << c.name;
        EXPECT_EQ(menuTexts(menu), expected) << c.name;
        // Turned into a std::string because == on two char pointers compares addresses and not
        // text.
        if (std::string(c.name) == "options button") {
            grabWithPopup(menu, QStringLiteral("templates_card_menu"));
        }
        // The menu is closed first and then both possible presses are released, whichever the
        // round used, so that the next one starts with no button held down.
        menu->close();
        QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(60, 20));
        QTest::mouseRelease(target->optionsButton(), Qt::LeftButton);
        settle();
    }
    // None of them opened the template.
    EXPECT_EQ(repository->calls.size(), 1);
}

TEST_F(TemplatesScreenTest, RenamingStartsWithTheCurrentNameAndRunsAlsoWhenUnchanged) {
    loadUser();
    seed({QStringLiteral("Boiler house"), QStringLiteral("Pump station")});
    TemplatesScreen* screen = openScreen();

    choose(card(screen, QStringLiteral("tpl1"))->openMenu(QCursor::pos()), QStringLiteral("rename"));
    InputBottomSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("Pump station"));
    // The cursor stands behind the last character, at 12 for "Pump station", so typing goes on
    // from the end of the name.
    EXPECT_EQ(sheet->field()->cursorPosition(), QStringLiteral("Pump station").size());
    EXPECT_EQ(sheet->submitButton()->label(), QStringLiteral("rename"));
    sheet->submit();
    settle();
    EXPECT_EQ(openSheet(), nullptr);
    // Looks for the line anywhere, because a rename is followed by further calls for the main node
    // and the reload. The unchanged name is passed on and not swallowed by the sheet.
    EXPECT_TRUE(repository->calls.contains(QStringLiteral("update tpl1 Pump station")));

    choose(card(screen, QStringLiteral("tpl1"))->openMenu(QCursor::pos()), QStringLiteral("rename"));
    // The first sheet has closed, so the new one is looked up and the old pointer is not used
    // again.
    openSheet()->field()->setText(QStringLiteral("Pump station 2"));
    openSheet()->submit();
    settle();
    // The renamed card keeps its second place, since the repository replaces the entry where it
    // stands.
    EXPECT_EQ(cardNames(screen), (QStringList{QStringLiteral("Boiler house"), QStringLiteral("Pump station 2")}));
    // The last call is a read of the list, so the new name on the card comes from a reload.
    EXPECT_EQ(repository->calls.last(), QStringLiteral("list ") + owner());
}

TEST_F(TemplatesScreenTest, DuplicatingPutsTheCopyOnTop) {
    loadUser();
    seed({QStringLiteral("Boiler house"), QStringLiteral("Pump station")});
    TemplatesScreen* screen = openScreen();

    choose(card(screen, QStringLiteral("tpl1"))->openMenu(QCursor::pos()), QStringLiteral("duplicate"));

    EXPECT_TRUE(repository->calls.contains(QStringLiteral("duplicate tpl1")));
    EXPECT_EQ(screen->body()->heading()->text(), QStringLiteral("templates (3)"));
    // The source was the second card, yet its copy comes first because copies are prepended like
    // new templates.
    EXPECT_EQ(cardNames(screen).first(), QStringLiteral("Pump station (Copy 1)"));
}

TEST_F(TemplatesScreenTest, DeletingAsksFirstAndCancellingKeepsTheTemplate) {
    loadUser();
    seed({QStringLiteral("Boiler house"), QStringLiteral("Pump station")});
    TemplatesScreen* screen = openScreen();

    choose(card(screen, QStringLiteral("tpl0"))->openMenu(QCursor::pos()), QStringLiteral("delete"));
    // Held in a QPointer because closing the dialog may destroy the label; the pointer then turns
    // null and does not dangle. The check after cancelling accepts a label that is gone or one
    // that is merely hidden.
    QPointer<QLabel> text = window->findChild<QLabel*>(QStringLiteral("deleteTemplateText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), QStringLiteral("deleteTemplateText(name: Boiler house)"));
    test::saveGrab(window.get(), QStringLiteral("templates_delete_dialog"));
    QTest::mouseClick(window->findChild<CancelButton*>(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(text.isNull() || !text->isVisible());
    // The repository itself is asked, so a card that merely stayed on the screen would not hide a
    // deletion.
    EXPECT_EQ(repository->templates.size(), 2);

    choose(card(screen, QStringLiteral("tpl0"))->openMenu(QCursor::pos()), QStringLiteral("delete"));
    QPointer<QWidget> confirm;
    // The cancelled dialog may still exist as a hidden child with a button of the same name, so
    // the visible one is picked and not the first one found.
    for (QWidget* button : window->findChildren<QWidget*>(QStringLiteral("deleteTemplateConfirmButton"))) {
        if (button->isVisible()) {
            confirm = button;
        }
    }
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(static_cast<InkButton*>(confirm.data())->label(), QStringLiteral("delete"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    settle();
    EXPECT_TRUE(confirm.isNull() || !confirm->isVisible());
    // The call appears after the confirming click, and the remaining card shows that the list was
    // brought up to date.
    EXPECT_TRUE(repository->calls.contains(QStringLiteral("delete tpl0")));
    EXPECT_EQ(cardNames(screen), QStringList{QStringLiteral("Pump station")});
}

// This device's identity, fixed.
class TemplatesShareTestIdentity final : public DeviceIdentityService {
public:
    DeviceId getDeviceId() override { return DeviceId(QStringLiteral("device-a")); }
    QString getDeviceName() override { return QStringLiteral("Workshop PC"); }
};

// A card's Share opens the share dialog for that template's project, as this device and the owner.
TEST_F(TemplatesScreenTest, ShareOpensTheShareDialogForTheTemplate) {
    // The service locator is shared by the whole test program, so it is emptied before this test
    // registers its services and once more at the end.
    sl().reset();
    test::ShareDialogTestServices sharing;
    sharing.registerIn(sl());
    sl().registerSingleton<DeviceIdentityService>(std::make_shared<TemplatesShareTestIdentity>());
    loadUser();
    seed({QStringLiteral("Boiler house")});
    TemplatesScreen* screen = openRoutedScreen();
    ASSERT_NE(screen, nullptr);

    // The locator must be filled before this, since the dialog takes its services from there; no
    // identity is handed to the screen in this test.
    choose(card(screen, QStringLiteral("tpl0"))->openMenu(QCursor::pos()), QStringLiteral("share"));
    auto* dialog = window->findChild<ShareQrDialogComponent*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->projectId(), QStringLiteral("tpl0"));
    EXPECT_EQ(dialog->projectName(), QStringLiteral("Boiler house"));
    EXPECT_EQ(dialog->ownerDeviceId(), QStringLiteral("device-a"));
    EXPECT_EQ(dialog->ownerDeviceName(), QStringLiteral("Workshop PC"));
    EXPECT_EQ(dialog->userId(), owner());
    // Opening the dialog asks for one code, and by the time settle() is done the dialog shows it
    // as ready.
    EXPECT_EQ(sharing.repository->generateCount, 1);
    EXPECT_EQ(dialog->contentKind(), ShareQrDialogComponent::Content::ready);
    // Taken down here and not left to TearDown, because the dialog must be gone before the locator
    // is emptied and before the local `sharing` services end with this test.
    window.reset();
    router.reset();
    test::drainEventLoop();
    sl().reset();
}

// "Scan QR code" opens the scanner with this device and the owner, waits for what it closes with, and
// reads the list again, so that the project joined meanwhile shows; a scanner left without one reads it
// too.
TEST_F(TemplatesScreenTest, ScanQrCodePushesTheScannerWithThisDeviceAndReadsTheListAgainAfterIt) {
    loadUser();
    seed({QStringLiteral("Boiler house")});
    // Set before the screen is opened, because dependencies() builds the interactor from it at
    // that moment.
    identity = std::make_shared<test::FixedDeviceIdentity>(QStringLiteral("device-7"), QStringLiteral("Bench PC"));
    TemplatesScreen* screen = openRoutedScreen();
    ASSERT_NE(screen, nullptr);
    std::optional<ScanQrRouteData> pushed;
    // Puts a plain widget where the scanner would be and keeps a copy of the data the route was
    // opened with. If the route brought data of another type, `pushed` stays empty and the check
    // below fails.
    router->setPageBuilder(QLatin1String(RouteNames::scanQr), [&pushed](const RouteMatch& match) -> QWidget* {
        if (const ScanQrRouteData* data = match.extraAs<ScanQrRouteData>()) {
            pushed = *data;
        }
        return new QWidget;
    });
    test::LogCapture capture;

    QTest::mouseClick(screen->scanButton(), Qt::LeftButton);
    settle();
    // Ends the page change at once, so the scanner is the settled page before it is popped further
    // down.
    router->navigator()->finishTransition();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/scan-qr"));
    ASSERT_TRUE(pushed.has_value());
    EXPECT_EQ(*pushed, (ScanQrRouteData{QStringLiteral("device-7"), QStringLiteral("Bench PC"), owner()}));
    EXPECT_EQ(toast(), nullptr);

    EXPECT_EQ(cardNames(screen), QStringList{QStringLiteral("Boiler house")});

    // The join stored the project while the scanner was open.
    const DateTime joinedAt = DateTime::utc(2025, 1, 11);
    // Written straight into the repository, past the cubits, so the screen can learn of it only by
    // reading the list again.
    repository->templates.prepend(TemplateEntity{QStringLiteral("project-9"), QStringLiteral("Pump station"), owner(),
                                                 std::nullopt, joinedAt, joinedAt});
    // The value given to pop is what the waiting scan action receives; the log entry below shows
    // that the project id arrived there.
    ASSERT_TRUE(router->pop(QVariant(QStringLiteral("project-9"))));
    settle();
    const QList<LogEntry> closed = capture.withMessage(QStringLiteral("onScanQr: scanner closed"));
    ASSERT_EQ(closed.size(), 1);
    ASSERT_TRUE(closed[0].data.has_value());
    EXPECT_EQ((*closed[0].data)["projectId"], "project-9");
    EXPECT_EQ(cardNames(screen), (QStringList{QStringLiteral("Pump station"), QStringLiteral("Boiler house")}));
    EXPECT_NE(card(screen, QStringLiteral("project-9")), nullptr);

    // Left without a project: the list is read again all the same.
    const qsizetype listReads = repository->calls.count(QStringLiteral("list ") + owner());
    QTest::mouseClick(screen->scanButton(), Qt::LeftButton);
    settle();
    router->navigator()->finishTransition();
    ASSERT_EQ(router->currentLocation(), QStringLiteral("/scan-qr"));
    // Popped without a value, as when the user goes back without having scanned anything.
    ASSERT_TRUE(router->pop());
    settle();
    EXPECT_EQ(repository->calls.count(QStringLiteral("list ") + owner()), listReads + 1);
}

TEST_F(TemplatesScreenTest, ClickEnterSpaceAndTheAccessiblePressOpenACardsProject) {
    loadUser();
    seed({QStringLiteral("Boiler house"), QStringLiteral("Pump station")});
    TemplatesScreen* screen = openRoutedScreen();
    ASSERT_NE(screen, nullptr);

    // The ways of opening share one check, so they must all lead to the same route with the same
    // data. They are functions of the card, because it is looked up again in each round.
    const QList<QPair<const char*, std::function<void(TemplateCardWidget*)>>> ways = {
        {"click", [](TemplateCardWidget* c) { QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(60, 20)); }},
        {"Enter", [](TemplateCardWidget* c) { QTest::keyClick(c, Qt::Key_Return); }},
        {"Space", [](TemplateCardWidget* c) { QTest::keyClick(c, Qt::Key_Space); }},
        {"accessible press",
         [](TemplateCardWidget* c) {
             QAccessibleInterface* item = QAccessible::queryAccessibleInterface(c);
             // ASSERT leaves just this lambda, not the test; the checks of the route in the loop
             // would then fail too.
             ASSERT_EQ(item->role(), QAccessible::ListItem);
             item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
    };
    for (const auto& [name, open] : ways) {
        SCOPED_TRACE(name);
        open(card(screen, QStringLiteral("tpl1")));
        settle();
        EXPECT_EQ(router->currentLocation(), QStringLiteral("/graph/tpl1"));
        // Kept in a local variable, so the pointer that extraAs returns stays valid for the lines
        // below.
        const std::optional<RouteMatch> match = router->currentMatch();
        ASSERT_TRUE(match.has_value());
        ASSERT_NE(match->extraAs<GraphRouteData>(), nullptr);
        EXPECT_EQ(match->extraAs<GraphRouteData>()->projectName, QStringLiteral("Pump station"));
        // Goes back to the home page, so the next way starts from the same place and cannot pass
        // on the route left by the one before.
        EXPECT_TRUE(router->pop());
        settle();
    }

    // The accessible "showMenu" opens the card's options, named after its template.
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(card(screen, QStringLiteral("tpl1")));
    item->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    QMenu* menu = screen->findChild<QMenu*>(QStringLiteral("templateCardMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->accessibleName(), QStringLiteral("templateCard.options(name: Pump station)"));
    menu->close();
    settle();
    // A depth of 1 means that just the home page is left, so showing the menu opened no project.
    EXPECT_EQ(router->depth(), 1);
}

TEST_F(TemplatesScreenTest, AFailedChangeShowsAnErrorToastAndKeepsTheList) {
    loadUser();
    seed({QStringLiteral("Boiler house")});
    TemplatesScreen* screen = openScreen();
    // Makes changes fail while the list can still be read, so a missing reload below is the
    // screen's choice and not a result of the fault.
    repository->failing = QStringLiteral("Unexpected error occurred");

    choose(card(screen, QStringLiteral("tpl0"))->openMenu(QCursor::pos()), QStringLiteral("duplicate"));

    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->title(), QStringLiteral("error"));
    EXPECT_EQ(toast()->message(), QStringLiteral("Unexpected error occurred"));
    EXPECT_EQ(toast()->type(), ToastType::error);
    // The one read is from opening the screen: a failed change does not reload, and the cards stay
    // as they were.
    EXPECT_EQ(repository->calls.count(QStringLiteral("list ") + owner()), 1);
    EXPECT_EQ(cardNames(screen), QStringList{QStringLiteral("Boiler house")});
}

TEST_F(TemplatesScreenTest, AFailedLoadShowsItsMessageInPlaceOfTheList) {
    loadUser();
    // Set before the screen is opened, because it is the first load that has to fail.
    repository->listFailing = QStringLiteral("Unexpected error occurred");
    TemplatesScreen* screen = openScreen();

    auto* text = screen->findChild<QLabel*>(QStringLiteral("templatesErrorText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Unexpected error occurred"));
    // The error text takes the place of the whole content, so there is no create button either.
    EXPECT_EQ(screen->body()->createButton(), nullptr);
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::error);
}

TEST_F(TemplatesScreenTest, TheMenuButtonOpensTheDrawerAndAClickBesideItClosesIt) {
    loadUser();
    TemplatesScreen* screen = openScreen();
    ASSERT_NE(screen->appBar()->drawerButton(), nullptr);

    QTest::mouseClick(screen->appBar()->drawerButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(screen->isDrawerOpen());
    // The cast shows that the drawer is the one made by buildDrawer, not just some widget.
    EXPECT_NE(qobject_cast<AppDrawerWidget*>(screen->drawer()), nullptr);
    test::saveGrab(window.get(), QStringLiteral("templates_drawer"));

    QWidget* overlay = screen->findChild<QWidget*>(QStringLiteral("templatesDrawerOverlay"));
    ASSERT_NE(overlay, nullptr);
    // The click lands 20 pixels inside the overlay's right edge, beside the drawer and not on it.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(overlay->width() - 20, 200));
    settle();
    EXPECT_FALSE(screen->isDrawerOpen());
}

// Each action that needs the owner names itself in the error line, with the owner state's name.
TEST_F(TemplatesScreenTest, ActionsWithoutTheOwnerLogWhoAskedAndCreateNothing) {
    test::LogCapture capture;
    TemplatesScreen* screen = openScreen();
    // Needs no match in the repository: the owner is checked before the template matters.
    const TemplateEntity someTemplate{QStringLiteral("tpl9"),
                                      QStringLiteral("Boiler house"),
                                      QStringLiteral("u"),
                                      std::nullopt,
                                      DateTime(),
                                      DateTime()};

    const struct {
        const char* caller;
        std::function<void()> run;
    } cases[] = {
        {"onCreateTemplate", [&] { screen->interactor()->onCreateTemplate(screen); }},
        {"onShareTemplate", [&] { screen->interactor()->onShareTemplate(screen, someTemplate); }},
        {"onScanQr", [&] { screen->interactor()->onScanQr(screen); }},
    };
    for (const auto& c : cases) {
        // Emptied before each action, so the single line expected below belongs to this caller and
        // not to an earlier one.
        capture.clear();
        c.run();
        settle();
        const QList<LogEntry> lines =
            capture.withMessage(QString::fromLatin1(c.caller) + QStringLiteral(": user not loaded"));
        ASSERT_EQ(lines.size(), 1) << c.caller;
        EXPECT_EQ(lines[0].tag, std::optional<QString>(QStringLiteral("TemplateActionsInteractor")));
        ASSERT_TRUE(lines[0].data.has_value());
        // No user has been requested in this test, so the owner's state is still the initial one.
        EXPECT_EQ((*lines[0].data)["userState"], "UserInitial");
        EXPECT_EQ(openSheet(), nullptr) << c.caller;
    }
    // None of the three refused actions reached the repository, and opening the screen did not
    // read the list.
    EXPECT_TRUE(repository->calls.isEmpty());
}

} // namespace
} // namespace tovrin
