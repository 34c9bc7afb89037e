#pragma once

#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/input_bottom_sheet.h"
#include "core/util/scheduler.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QWidget;

namespace tovrin {

// Opens every bottom sheet of the application in one frame (see BottomSheet). The open… functions
// return the sheet at once (null when there is no window to show it in); the show… functions
// complete when the sheet has closed.
class BottomSheetService {
public:
    BottomSheetService() = delete;

    static BottomSheet* openCustomBottomSheet(QWidget* context, QWidget* content);
    static QCoro::Task<void> showCustomBottomSheet(QWidget* context, QWidget* content);

    // The input sheet. It stays open after a submission: the callback closes it (BottomSheet::of on
    // any widget of the sheet, or BottomSheet::topmostIn(context)) and acts on the text.
    static BottomSheet* openInputBottomSheet(QWidget* context, const QString& buttonLabel, const QString& fieldLabel,
                                             InputBottomSheet::SubmitCallback onSubmit, const QString& title,
                                             const std::optional<QString>& initialValue = std::nullopt);
    static QCoro::Task<void> showInputBottomSheet(QWidget* context, const QString& buttonLabel,
                                                  const QString& fieldLabel, InputBottomSheet::SubmitCallback onSubmit,
                                                  const QString& title,
                                                  const std::optional<QString>& initialValue = std::nullopt);

    // The input sheet as a question: closes on the first valid submission and answers its trimmed
    // text, or nothing when the user leaves without submitting.
    static QCoro::Task<std::optional<QString>> promptText(QWidget* context, const QString& buttonLabel,
                                                          const QString& fieldLabel, const QString& title,
                                                          const std::optional<QString>& initialValue = std::nullopt);

    // The scheduler that times the sheets' closing: the registered one, else Qt's timers.
    static std::shared_ptr<Scheduler> scheduler();
    // Replaces it (tests); null returns to the default.
    static void setScheduler(std::shared_ptr<Scheduler> scheduler);
};

} // namespace tovrin
