#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace tovrin {

// Results the pair-request dialog finishes with; anything else (Escape, the window going) is no answer.
inline constexpr int kPairRequestDialogAccepted = 1;
inline constexpr int kPairRequestDialogDeclined = 2;

// Asks the user, in a modal dialog over the window of `context`, whether to pair with the device that
// sent a pair request. True for accept, false for decline, none when the dialog ended without an answer
// or could not be shown. A click beside the dialog does not close it.
QCoro::Task<std::optional<bool>> showPairRequestDialog(QWidget* context, bool hasCurrentPairing,
                                                       std::optional<QString> projectName, QString deviceName);

} // namespace tovrin
