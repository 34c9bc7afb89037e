/*
 * Supplies the title and message of the pair question to the general confirmation content,
 * choosing the message by whether a pairing already exists.
 */
#include "features/synced_devices/presentation/widgets/pair_request_dialogue_content_widget.h"

#include "core/util/translations.h"

namespace tovrin {

// Both message keys receive the same "device" value. formattedDevice runs before the base class is
// constructed, so it must work from its arguments alone.
PairRequestDialogueContentWidget::PairRequestDialogueContentWidget(const QString& deviceName,
                                                                   const std::optional<QString>& projectName,
                                                                   bool hasCurrentPairing, QWidget* parent)
    : ConfirmationDialogContent(QStringLiteral("pairRequest"), tovrin::tr(QStringLiteral("pairRequestTitle")),
                                tovrin::tr(hasCurrentPairing ? QStringLiteral("pairRequestMessage")
                                                             : QStringLiteral("pairRequestMessageNoCurrent"),
                                           {{QStringLiteral("device"), formattedDevice(deviceName, projectName)}}),
                                parent) {}

// "Tablet" with project "Notes" gives "Tablet (Notes)"; a missing or empty project name gives just
// "Tablet", without empty brackets.
QString PairRequestDialogueContentWidget::formattedDevice(const QString& deviceName,
                                                          const std::optional<QString>& projectName) {
    if (projectName && !projectName->isEmpty()) {
        return deviceName + QStringLiteral(" (") + *projectName + QLatin1Char(')');
    }
    return deviceName;
}

} // namespace tovrin
