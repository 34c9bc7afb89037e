/*
 * Opens one nameplate tab in a real window and gives tests short ways to click, type and drag in
 * it and to read back what it shows. A test stores its rows through `nameplate`, calls open(),
 * acts on the table and then calls settle() before it checks storage or widgets. The constructor
 * installs a shared FakeScheduler for toasts and bottom sheets in static setters, and the
 * destructor clears them, so two harnesses must not overlap in time.
 */
#pragma once

#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "features/node_info/nameplate_test_stack.h"
#include "features/node_info/presentation/widgets/info_actions_interactor.h"
#include "features/node_info/presentation/widgets/media_data_interactor.h"
#include "features/node_info/presentation/widgets/media_image_picker_interactor.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_display_row_widget.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_field.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_row_widget.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_table_widget.h"
#include "features/node_info/presentation/widgets/nameplate_tab_widget.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace tovrin::test {

// The nameplate tab of one opened node, over the real storage, with the owner loaded; toasts and the
// rows' long press run in virtual time.
class NameplateTabHarness {
public:
    explicit NameplateTabHarness(bool isCut = false, std::optional<QString> focusEntityId = std::nullopt)
        : m_isCut(isCut), m_focusEntityId(std::move(focusEntityId)) {
        controller = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
        AppToast::setController(controller);
        BottomSheetService::setScheduler(scheduler);
        nameplate.loadUser();
        window.resize(720, 900);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }
    // The tab goes first, while the scheduler, the toast controller and the service are still
    // there for its last events. Deleting a null tab is harmless, so a harness that was never
    // opened can be destroyed too.
    ~NameplateTabHarness() {
        delete tab;
        drainEventLoop();
        flushDeletes();
        BottomSheetService::setScheduler(nullptr);
        AppToast::setController(nullptr);
        nameplate.service->close();
    }

    // Builds the tab and loads the node's rows, as the screen does.
    void open() {
        interactor = std::make_shared<InfoActionsInteractor>(nameplate.service, m_isCut);
        mediaInteractor = std::make_shared<MediaDataInteractor>(
            nameplate.service, std::make_shared<MediaImagePickerInteractor>(nameplate.service));
        tab = new NameplateTabWidget(nameplate.service, interactor, mediaInteractor, m_isCut, m_focusEntityId, &window,
                                     scheduler);
        window.layout()->addWidget(tab);
        window.show();
        QApplication::setActiveWindow(&window);
        // Loading starts after the tab exists and is shown, so rows stored before open() arrive in
        // a tab that is already listening.
        nameplate.loadNameplate();
        settle();
    }

    // Lets reloads finish and the replaced pages go.
    void settle() {
        // One pass is not enough: a delivered event can schedule a deletion, and a deletion can
        // post further events.
        for (int i = 0; i < 3; ++i) {
            drainEventLoop();
            flushDeletes();
        }
        QCoreApplication::sendPostedEvents();
    }

    // Needs open() first, because `tab` is null until then. The result can itself be null, which
    // addButton() allows for but the row helpers do not.
    NameplateParameterTableWidget* table() const { return tab->table(); }
    QPushButton* addButton() const {
        return table() != nullptr ? table()->findChild<QPushButton*>(QStringLiteral("nameplateAddParameterButton"))
                                  : nullptr;
    }
    // Gives null past the last row and for a row that currently has no display widget; a negative
    // index is not caught.
    NameplateParameterDisplayRowWidget* shownRow(int index) const {
        const QList<NameplateParameterRowWidget*> rows = table()->rowWidgets();
        return index < rows.size() ? rows.at(index)->displayRow() : nullptr;
    }
    QStringList shownKeys() const {
        QStringList keys;
        for (NameplateParameterRowWidget* row : table()->rowWidgets()) {
            if (row->displayRow() != nullptr) {
                keys << row->displayRow()->keyLabel()->text();
            }
        }
        return keys;
    }
    QString toastMessage() const {
        return controller->current() != nullptr ? controller->current()->message() : QString();
    }

    void openAddRow() {
        QTest::mouseClick(addButton(), Qt::LeftButton);
        QCoreApplication::sendPostedEvents();
    }
    // Types into the open row's fields and submits with the value's Enter.
    void typeAndSubmit(const QString& key, const QString& value) {
        // An edited row arrives filled, so without clearing, typing "Voltage" would add to the old
        // text.
        table()->keyField()->clear();
        table()->valueField()->clear();
        QTest::keyClicks(table()->keyField(), key);
        QTest::keyClicks(table()->valueField(), value);
        QTest::keyClick(table()->valueField(), Qt::Key_Return);
    }
    // Delivers the event straight to `target`, whatever widget lies under the point. A drag can
    // thus keep talking to the row that took the press while the pointer is over another.
    void sendMouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button,
                   Qt::MouseButtons buttons) {
        QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    LogCapture logs;
    NameplateTestStack nameplate;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<AppToastController> controller;
    std::shared_ptr<InfoActionsInteractor> interactor;
    std::shared_ptr<MediaDataInteractor> mediaInteractor;
    QWidget window;
    // Also a child of `window`; deleting it in the destructor takes it out of there, so it is not
    // deleted twice.
    NameplateTabWidget* tab = nullptr;

private:
    bool m_isCut;
    std::optional<QString> m_focusEntityId;
};

} // namespace tovrin::test
