#pragma once

#include "core/util/subscription.h"
#include "features/project_sharing/presentation/state/share_project_state.h"
#include "features/project_sharing/presentation/state/share_project_state_listener.h"

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

class QVBoxLayout;

namespace tovrin {

class DesktopServices;
class ShareProjectCubit;
class ShareQrContentComponent;

// The owner's share dialog: a fresh share holder from the service registry, started at once and closed
// with the dialog, its states shown as loading, the ready offer or nothing, and the state listener that
// shows a toast and closes the dialog once a transfer starts, completes, fails or the joiner leaves.
// Closing the dialog does not stop sharing.
class ShareQrDialogComponent final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 450;
    static constexpr int kPadding = 24;
    static constexpr qreal kCornerRadius = 12;

    enum class Content { loading, ready, empty };

    // Opens the dialog modally over the window of `context` (a click beside it does not close it) and
    // completes once it has closed; at once when there is no window or no share holder registered.
    static QCoro::Task<void> show(QWidget* context, QString ownerDeviceId, QString ownerDeviceName, QString userId,
                                  QString projectId, QString projectName);

    ShareQrDialogComponent(std::shared_ptr<ShareProjectCubit> cubit, std::shared_ptr<DesktopServices> desktop,
                           QString ownerDeviceId, QString ownerDeviceName, QString userId, QString projectId,
                           QString projectName, QWidget* parent = nullptr);
    ~ShareQrDialogComponent() override;

    const QString& projectId() const { return m_projectId; }
    const QString& projectName() const { return m_projectName; }
    const QString& ownerDeviceId() const { return m_ownerDeviceId; }
    const QString& ownerDeviceName() const { return m_ownerDeviceName; }
    const QString& userId() const { return m_userId; }
    const std::shared_ptr<ShareProjectCubit>& cubit() const { return m_cubit; }

    Content contentKind() const { return m_contentKind; }
    // The ready content shown now; null while loading or empty.
    ShareQrContentComponent* readyContent() const;
    // How often the content was built anew (tests: a countdown tick or a joiner request builds nothing).
    int rebuildCount() const { return m_rebuilds; }

    // A state with its rebuild rule: rebuilt when it differs from the previous state, unless the
    // dialog is about to close on it or a joiner request keeps the offer on screen.
    static bool rebuildsOn(const ShareProjectState& previous, const ShareProjectState& next);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onState(const ShareProjectState& next);
    void build(const ShareProjectState& state);
    void closeAfterFrame();

    std::shared_ptr<ShareProjectCubit> m_cubit;
    std::shared_ptr<DesktopServices> m_desktop;
    QString m_ownerDeviceId;
    QString m_ownerDeviceName;
    QString m_userId;
    QString m_projectId;
    QString m_projectName;

    ShareProjectStateListener m_listener;
    Subscription m_subscription;
    ShareProjectState m_previous;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_content = nullptr;
    Content m_contentKind = Content::empty;
    int m_rebuilds = 0;
};

} // namespace tovrin
