#pragma once

#include "core/domain/entities/peer.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace tovrin {

class ServiceLocator;

// The name of a project by its id; none when it cannot be read. May throw: callers fall back to the id.
using SyncedDevicesProjectNameLookup = std::function<std::optional<QString>(const QString& projectId)>;

// Reads names from the registered database's projects table; null when no database is registered.
SyncedDevicesProjectNameLookup syncedDevicesProjectNamesFromRegistry(ServiceLocator& locator);

// True when a paired device exists and is not the new one: pairing then replaces it.
bool shouldConfirmPairSwitch(const std::optional<QString>& pairedDeviceId, const QString& newDeviceId);

// What the switch question calls the project: "-" without one, else its name, else its id.
QString syncedDevicesProjectLabel(const std::optional<QString>& activeProjectId,
                                  const SyncedDevicesProjectNameLookup& lookup);

// Asks before replacing the paired device; true without a question when nothing is replaced. False when
// `screen` went before the question could be asked, or the dialog was dismissed.
QCoro::Task<bool> confirmPairSwitch(QPointer<QWidget> screen, std::optional<QString> activeProjectId,
                                    std::optional<QString> pairedDeviceId, QList<Peer> peers, Peer newPeer,
                                    SyncedDevicesProjectNameLookup projectNames);

// Asks before sending a pair request to a device that is paired with another one; false when dismissed.
QCoro::Task<bool> confirmBusyPair(QPointer<QWidget> screen, Peer peer);

} // namespace tovrin
