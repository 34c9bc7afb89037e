#pragma once

#include "features/project_sharing/presentation/state/join_project_state.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QVariantAnimation;

namespace tovrin {

class JoinProjectCubit;
class KeyedStepSwitcher;
class QrInfoToastWidget;
class ScanQrFlag;
class SmoothProgress;

// The refresh icon that turns once every 1.5 s while the syncing step is shown.
class SyncingRefreshIcon final : public QWidget {
    Q_OBJECT
public:
    explicit SyncingRefreshIcon(QColor color, QWidget* parent = nullptr);

    qreal angle() const { return m_angle; }
    void setAngle(qreal angle);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    qreal m_angle = 0;
};

// The join flow's syncing step: the turning refresh icon, "syncingData", the progress box and
// "doNotCloseApp". The box reads the join holder's progress itself and moves smoothly to each new value.
class SyncingStepContentComponent final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRotationPeriod{1500};
    static constexpr std::chrono::milliseconds kProgressDuration{600};

    explicit SyncingStepContentComponent(std::shared_ptr<JoinProjectCubit> cubit, QWidget* parent = nullptr);

    // Done ÷ total of the syncing state, clamped to 0..1; 0 for every other state.
    static qreal progressValueOf(const JoinProjectState& state);
    // The animated value as a whole percentage, 0..100.
    static int percentOf(qreal value);

    QVariantAnimation* rotation() const { return m_rotation; }
    SmoothProgress* progress() const { return m_progress; }
    QrInfoToastWidget* progressBox() const { return m_box; }

private:
    std::shared_ptr<JoinProjectCubit> m_cubit;
    QVariantAnimation* m_rotation = nullptr;
    SmoothProgress* m_progress = nullptr;
    QrInfoToastWidget* m_box = nullptr;
};

// The join flow's waiting step: a spinner and "joiningProject".
class JoiningStepContentWidget final : public QWidget {
    Q_OBJECT
public:
    explicit JoiningStepContentWidget(QWidget* parent = nullptr);
};

// One card for the join: found, syncing, synced, or joining for any other state, switching over 220 ms.
class QrJoinFlowOverlayComponent final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStepSwitchDuration{220};

    QrJoinFlowOverlayComponent(std::shared_ptr<JoinProjectCubit> cubit, const JoinProjectState& state,
                               bool syncFeatureOn, std::function<void()> onJoin, std::function<void()> onCancel,
                               QWidget* parent = nullptr);

    // Shows the step of the state; a state of the step already shown changes nothing.
    void setState(const JoinProjectState& state);
    static QString stepKeyFor(const JoinProjectState& state);
    QString currentStepKey() const;
    KeyedStepSwitcher* switcher() const { return m_switcher; }

private:
    std::shared_ptr<JoinProjectCubit> m_cubit;
    bool m_syncFeatureOn;
    std::function<void()> m_onJoin;
    std::function<void()> m_onCancel;
    KeyedStepSwitcher* m_switcher = nullptr;
};

// What the scanner slot would show for a state: the frame's colour and width, and whether scanning is
// possible and a scanner shown. Without a camera no scanner is shown and the slot stays empty.
struct ScannerFrameDescription {
    QColor frameColor;
    int frameWidth = 4;
    bool canScan = false;
    bool showScanner = false;

    bool operator==(const ScannerFrameDescription&) const = default;
};

class ScannerSelectorComponent final : public QWidget {
    Q_OBJECT
public:
    ScannerSelectorComponent(std::shared_ptr<JoinProjectCubit> cubit, QString deviceId, QString deviceName,
                             QString userId, QWidget* parent = nullptr);

    static ScannerFrameDescription describe(const JoinProjectState& state, QColor primary, QColor error,
                                            QColor success);
    const ScannerFrameDescription& frame() const { return m_frame; }
    // Builds the slot again (the scanner-unavailable flag changed).
    void rebuild();

private:
    std::shared_ptr<JoinProjectCubit> m_cubit;
    QString m_deviceId;
    QString m_deviceName;
    QString m_userId;
    ScannerFrameDescription m_frame;
};

// What the scan screen draws over its scanner area for the join's state: nothing while a dialog is open;
// otherwise the card of the state, rebuilt only when the state's kind changes (or, for errors and
// disconnects, the state itself). A card under a new key cross-fades in over 300 ms.
class ScanQrOverlayComponent final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCardSwitchDuration{300};

    struct Actions {
        std::function<void()> image;
        std::function<void()> manual;
        // Leaves the scan screen without a result.
        std::function<void()> leave;
    };

    ScanQrOverlayComponent(std::shared_ptr<JoinProjectCubit> cubit, ScanQrFlag* dialogOpen, bool syncFeatureOn,
                           Actions actions, QWidget* parent = nullptr);

    static QString cardKeyFor(const JoinProjectState& state);
    // Whether the overlay builds again going from `previous` to `next`.
    static bool shouldRebuild(const JoinProjectState& previous, const JoinProjectState& next);

    // The key of the card shown; empty while hidden.
    QString currentKey() const;
    // The card's content (inside its frame), or null.
    QWidget* currentCard() const;
    // How many times a card was built or updated for a state.
    int buildCount() const { return m_buildCount; }
    KeyedStepSwitcher* switcher() const { return m_switcher; }

private:
    void onDialogOpenChanged(bool open);
    void onStateChanged();
    void build(const JoinProjectState& state);
    QWidget* buildCard(const JoinProjectState& state);

    std::shared_ptr<JoinProjectCubit> m_cubit;
    QPointer<ScanQrFlag> m_dialogOpen;
    bool m_syncFeatureOn;
    Actions m_actions;
    KeyedStepSwitcher* m_switcher = nullptr;
    QPointer<QWidget> m_card;
    JoinProjectState m_shown;
    bool m_hidden = false;
    int m_buildCount = 0;
};

} // namespace tovrin
