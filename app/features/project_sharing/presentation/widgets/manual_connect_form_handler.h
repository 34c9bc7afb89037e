#pragma once

#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "features/project_sharing/presentation/state/connection_text_formatters.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class JoinProjectCubit;
class JoinProjectState;
class WallClock;

// The typed texts of the manual connection form, as they stand.
struct ManualConnectFieldValues {
    QString ip;
    QString port;
    QString accessCode;

    QString& of(ConnectionFieldSlot slot) {
        switch (slot) {
        case ConnectionFieldSlot::ip:
            return ip;
        case ConnectionFieldSlot::port:
            return port;
        case ConnectionFieldSlot::accessCode:
            break;
        }
        return accessCode;
    }
    const QString& of(ConnectionFieldSlot slot) const { return const_cast<ManualConnectFieldValues*>(this)->of(slot); }
};

// The manual connection dialog's actions on the shared join holder: connect with the typed details,
// retry with the same offer, back to the form, cancel, and the close 2 s after a completed join.
class ManualConnectFormHandler {
public:
    static constexpr std::chrono::seconds kOfferLifetime{300};
    static constexpr std::chrono::seconds kCloseDelay{2};

    struct Deps {
        std::shared_ptr<JoinProjectCubit> cubit;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<WallClock> wallClock;
        // Validates the three fields and shows their messages; true when all pass.
        std::function<bool()> validateForm;
        std::function<ManualConnectFieldValues()> fieldValues;
        // Closes the dialog with the joined project's id, or with none.
        std::function<void(std::optional<QString>)> closeDialog;
        // Whether the dialog is still shown.
        std::function<bool()> isShown;
    };

    ManualConnectFormHandler(Deps deps, QString deviceId, QString deviceName, QString userId);
    ~ManualConnectFormHandler();
    ManualConnectFormHandler(const ManualConnectFormHandler&) = delete;
    ManualConnectFormHandler& operator=(const ManualConnectFormHandler&) = delete;

    // Validates the form; when it passes, builds the offer, remembers it and connects with it.
    void submit();
    // The form's cancel: closes without a result.
    void close();
    // Connects again with the last offer, unchanged; nothing before a first submit.
    void retryConnection();
    // Back to the form (the holder answers scanning with the state that shows it), the texts kept.
    void goBackToForm();
    // The found step's cancel: stops the join, then closes without a result.
    void cancelAndReset();
    // On a completed join (re)starts the close timer; it closes with the project's id if still shown.
    void handleStateChange(const JoinProjectState& state);
    // Cancels the close timer; nothing is done afterwards.
    void dispose();

    const std::optional<QrPayload>& lastOffer() const { return m_lastOffer; }
    bool hasPendingClose() const { return m_closeTimer.isActive(); }

    // The offer made from typed details: trimmed address with no further addresses, the port, the code in
    // upper case, empty project and owner, schema 0, created now and expiring 300 s later. None when the
    // port does not read as a number in 1..65535.
    static std::optional<QrPayload> buildManualOffer(const ManualConnectFieldValues& values, const DateTime& now);

private:
    void connectWith(const QrPayload& offer);

    Deps m_deps;
    QString m_deviceId;
    QString m_deviceName;
    QString m_userId;
    std::optional<QrPayload> m_lastOffer;
    Timer m_closeTimer;
    bool m_disposed = false;
};

} // namespace tovrin
