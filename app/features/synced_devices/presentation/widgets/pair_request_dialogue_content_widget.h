#pragma once

#include "core/presentation/widgets/dialogs/confirmation_dialog_content.h"

#include <optional>

namespace tovrin {

// The question of the pair-request dialog: its title above who asks, and for which project, and
// whether accepting replaces the current pairing. Parts named pairRequestDialogContent,
// pairRequestTitle and pairRequestText.
class PairRequestDialogueContentWidget final : public ConfirmationDialogContent {
    Q_OBJECT
public:
    PairRequestDialogueContentWidget(const QString& deviceName, const std::optional<QString>& projectName,
                                     bool hasCurrentPairing, QWidget* parent = nullptr);

    // "<device> (<project>)" when a project name is known and not empty, else the device name alone.
    static QString formattedDevice(const QString& deviceName, const std::optional<QString>& projectName);
};

} // namespace tovrin
