/*
 * Places content in a BottomSheet over a window, as a custom widget or an InputBottomSheet, and
 * returns either the sheet or a task. The other functions all open through openCustomBottomSheet,
 * which picks the host window and the scheduler that times the closing slide. promptText adds an
 * answer completed once, by whichever comes first: a submission, the end of the closing slide or
 * the destruction of the sheet.
 */
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/completer.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace tovrin {

namespace {

// Returned by reference so that setScheduler can write the same slot that scheduler() reads; it is
// empty until something is set.
std::shared_ptr<Scheduler>& overrideScheduler() {
    static std::shared_ptr<Scheduler> scheduler;
    return scheduler;
}

std::shared_ptr<Scheduler> fallbackScheduler() {
    // Lives as long as the application object; its timers stop with it.
    static QPointer<QtScheduler> scheduler;
    // The QPointer turns null when the application object deletes its child, so a later call
    // builds a new scheduler instead of using a dangling one.
    if (scheduler == nullptr) {
        scheduler = new QtScheduler(QCoreApplication::instance());
    }
    // The deleter does nothing because the application object owns the scheduler; a normal one
    // would delete it a second time.
    return std::shared_ptr<Scheduler>(scheduler.data(), [](Scheduler*) {});
}

QWidget* hostWindow(QWidget* context) {
    QWidget* window = context != nullptr ? context->window() : QApplication::activeWindow();
    if (window == nullptr) {
        AppLogger::tag(QStringLiteral("BottomSheetService"))->w(QStringLiteral("No window to show a bottom sheet in"));
    }
    return window;
}

// A coroutine that finishes without waiting, so callers can await the result even when no sheet
// was opened.
QCoro::Task<void> alreadyClosed() {
    co_return;
}

} // namespace

std::shared_ptr<Scheduler> BottomSheetService::scheduler() {
    if (overrideScheduler()) {
        return overrideScheduler();
    }
    if (sl().isRegistered<Scheduler>()) {
        return sl().get<Scheduler>();
    }
    return fallbackScheduler();
}

// Affects only sheets opened afterwards, since each sheet keeps the scheduler it was constructed
// with.
void BottomSheetService::setScheduler(std::shared_ptr<Scheduler> scheduler) {
    overrideScheduler() = std::move(scheduler);
}

BottomSheet* BottomSheetService::openCustomBottomSheet(QWidget* context, QWidget* content) {
    QWidget* window = hostWindow(context);
    if (window == nullptr) {
        // Ownership passed to this call, so content is freed even when no sheet takes it; callers
        // must not touch it after a null return.
        delete content;
        return nullptr;
    }
    return new BottomSheet(window, content, scheduler());
}

QCoro::Task<void> BottomSheetService::showCustomBottomSheet(QWidget* context, QWidget* content) {
    BottomSheet* sheet = openCustomBottomSheet(context, content);
    return sheet != nullptr ? sheet->closed() : alreadyClosed();
}

BottomSheet* BottomSheetService::openInputBottomSheet(QWidget* context, const QString& buttonLabel,
                                                      const QString& fieldLabel,
                                                      InputBottomSheet::SubmitCallback onSubmit, const QString& title,
                                                      const std::optional<QString>& initialValue) {
    return openCustomBottomSheet(
        context, new InputBottomSheet(title, fieldLabel, std::move(onSubmit), initialValue, buttonLabel));
}

QCoro::Task<void> BottomSheetService::showInputBottomSheet(QWidget* context, const QString& buttonLabel,
                                                           const QString& fieldLabel,
                                                           InputBottomSheet::SubmitCallback onSubmit,
                                                           const QString& title,
                                                           const std::optional<QString>& initialValue) {
    BottomSheet* sheet =
        openInputBottomSheet(context, buttonLabel, fieldLabel, std::move(onSubmit), title, initialValue);
    return sheet != nullptr ? sheet->closed() : alreadyClosed();
}

QCoro::Task<std::optional<QString>> BottomSheetService::promptText(QWidget* context, const QString& buttonLabel,
                                                                   const QString& fieldLabel, const QString& title,
                                                                   const std::optional<QString>& initialValue) {
    Completer<std::optional<QString>> answer;
    // The callback is built before the sheet exists, so it captures this shared holder, which is
    // filled in once the sheet is open.
    auto sheetRef = std::make_shared<QPointer<BottomSheet>>();
    BottomSheet* sheet = openInputBottomSheet(
        context, buttonLabel, fieldLabel,
        [answer, sheetRef](const QString& text) mutable {
            // The field can still submit while the sheet slides away; a second entry must not
            // complete the answer again.
            if (answer.isCompleted()) {
                return;
            }
            // Answered before dismissing, so the handlers that run when the sheet ends find the
            // answer completed and leave the text in place.
            answer.complete(text);
            if (*sheetRef != nullptr) {
                (*sheetRef)->dismiss();
            }
        },
        title, initialValue);
    if (sheet == nullptr) {
        answer.complete(std::nullopt);
    } else {
        *sheetRef = sheet;
        // Leaving without a submission answers nothing; a sheet destroyed with its window answers too.
        const auto answerNothing = [answer]() mutable {
            if (!answer.isCompleted()) {
                answer.complete(std::nullopt);
            }
        };
        QObject::connect(sheet, &BottomSheet::finished, answerNothing);
        // A sheet deleted along with its window never reaches finish() and so never emits
        // finished; without this connection the caller would wait forever.
        QObject::connect(sheet, &QObject::destroyed, answerNothing);
    }
    return answer.future();
}

} // namespace tovrin
