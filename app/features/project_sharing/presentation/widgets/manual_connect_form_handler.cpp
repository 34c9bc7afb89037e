/*
 * Turns the form's texts into a connection offer, passes it to the join cubit and closes the
 * dialog a while after a join completes. submit() stores the offer that retryConnection() sends
 * again, and handleStateChange() arms the close timer. The dialog itself is reached only through
 * the callbacks in Deps. After dispose() the public actions return without doing anything.
 */
#include "features/project_sharing/presentation/widgets/manual_connect_form_handler.h"

#include "core/util/wall_clock.h"
#include "features/project_sharing/presentation/state/join_project_cubit.h"

namespace tovrin {

ManualConnectFormHandler::ManualConnectFormHandler(Deps deps, QString deviceId, QString deviceName, QString userId)
    : m_deps(std::move(deps)), m_deviceId(std::move(deviceId)), m_deviceName(std::move(deviceName)),
      m_userId(std::move(userId)) {}

// The timer's callback captures this, so it must be cancelled before the members go.
ManualConnectFormHandler::~ManualConnectFormHandler() {
    dispose();
}

std::optional<QrPayload> ManualConnectFormHandler::buildManualOffer(const ManualConnectFieldValues& values,
                                                                    const DateTime& now) {
    // Empty or non-numeric text fails the conversion; "70000" converts but is then refused by the
    // range check, as is "0".
    bool portIsNumber = false;
    const int port = values.port.trimmed().toInt(&portIsNumber);
    // The form's validator has passed the port already; a number out of range must still never dial.
    if (!portIsNumber || port < 1 || port > 65535) {
        return std::nullopt;
    }
    QrPayload offer;
    offer.ipAddress = values.ip.trimmed();
    offer.candidateIps = QStringList();
    offer.port = port;
    offer.projectId = QString();
    offer.projectName = QString();
    offer.accessCode = values.accessCode.trimmed().toUpper();
    offer.ownerDeviceId = QString();
    offer.ownerDeviceName = QString();
    offer.schemaVersion = 0;
    offer.createdAt = now;
    offer.expiresAt = now.add(kOfferLifetime);
    return offer;
}

void ManualConnectFormHandler::submit() {
    // A missing callback counts as a failed validation. The texts are read only after the form has
    // passed.
    if (m_disposed || !m_deps.validateForm || !m_deps.validateForm() || !m_deps.fieldValues) {
        return;
    }
    std::optional<QrPayload> offer = buildManualOffer(m_deps.fieldValues(), m_deps.wallClock->now());
    if (!offer) {
        return;
    }
    // Stored before connecting, so a retry that follows from the connection's states finds this
    // offer.
    m_lastOffer = offer;
    connectWith(*offer);
}

void ManualConnectFormHandler::connectWith(const QrPayload& offer) {
    m_deps.cubit->connectManually(offer, m_deviceId, m_deviceName, m_userId);
}

void ManualConnectFormHandler::close() {
    if (!m_disposed && m_deps.closeDialog) {
        m_deps.closeDialog(std::nullopt);
    }
}

void ManualConnectFormHandler::retryConnection() {
    if (m_disposed || !m_lastOffer) {
        return;
    }
    // A copy: connecting may emit states that reach this handler again.
    const QrPayload offer = *m_lastOffer;
    connectWith(offer);
}

void ManualConnectFormHandler::goBackToForm() {
    if (!m_disposed) {
        m_deps.cubit->startScanning();
    }
}

void ManualConnectFormHandler::cancelAndReset() {
    if (m_disposed) {
        return;
    }
    m_deps.cubit->cancel();
    close();
}

void ManualConnectFormHandler::handleStateChange(const JoinProjectState& state) {
    if (m_disposed) {
        return;
    }
    const auto* complete = state.as<JoinProjectQrComplete>();
    if (complete == nullptr) {
        return;
    }
    // A repeated completed state restarts the wait: completions at 0 s and 1 s close the dialog
    // once, at 3 s.
    m_closeTimer.cancel();
    // The id is copied into the callback because the state it comes from may be gone when the
    // timer fires.
    m_closeTimer = m_deps.scheduler->singleShot(kCloseDelay, [this, projectId = complete->projectId] {
        if (m_disposed || !m_deps.isShown || !m_deps.isShown()) {
            return;
        }
        if (m_deps.closeDialog) {
            m_deps.closeDialog(projectId);
        }
    });
}

// May be called repeatedly; m_disposed is never reset.
void ManualConnectFormHandler::dispose() {
    m_disposed = true;
    m_closeTimer.cancel();
}

} // namespace tovrin
