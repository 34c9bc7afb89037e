#pragma once

#include "core/util/subscription.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tovrin {

class InitialSyncRepository;
class ShareSyncCompletionService;
class TaggedLogger;

// Finishes the shares that complete while no share dialog listens (the dialog closes itself when the
// transfer begins, so this is the usual path): the joiner becomes the project's sync partner exactly as
// the dialog would make it, then a toast tells the user. Lives as long as the application's root view.
class SharingBackgroundListener final : public QObject {
    Q_OBJECT

public:
    struct Deps {
        // The owner's background notifications; null: nothing is listened to.
        std::shared_ptr<InitialSyncRepository> repository;
        // Asked at each completion; null when none is registered (the data steps are then skipped).
        std::function<std::shared_ptr<ShareSyncCompletionService>()> completion;
        // Whether the router's navigator and its overlay are there to show a toast on.
        std::function<bool()> overlayAvailable;
        std::function<void(const QString& title, const QString& message)> showSuccessToast;
    };

    explicit SharingBackgroundListener(Deps deps, QObject* parent = nullptr);
    ~SharingBackgroundListener() override;

private:
    void onEvent(const InitialSyncEvent& event);

    Deps m_deps;
    std::shared_ptr<TaggedLogger> m_log;
    Subscription m_subscription;
};

} // namespace tovrin
