#pragma once

#include "core/presentation/state/scheduled_animation.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "features/changelog_sync/presentation/state/sync_status_card_variant.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace tovrin {

class CIcon;
class Scheduler;

// The sync card's activity mark: the refresh icon turning one full turn every 2 s, for as long as it is
// shown. Stepped by the injected scheduler, so it turns in virtual time under test.
class SyncStatusSyncingIndicator final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 16;
    static constexpr std::chrono::milliseconds kTurn{2000};
    static constexpr const char* kAsset = "assets/icons/refresh-cw-05.svg";

    // Null scheduler: the registered one.
    explicit SyncStatusSyncingIndicator(std::shared_ptr<Scheduler> scheduler = nullptr, QWidget* parent = nullptr);

    // Degrees turned in the current turn, 0 … 360.
    qreal angle() const { return m_angle; }
    bool isTurning() const { return m_turn.isRunning(); }

    QSize sizeHint() const override { return QSize(kSize, kSize); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startTurn();

    ScheduledAnimation m_turn;
    qreal m_angle = 0;
};

// The small outlined button of the sync card, named by its key for tests and people.
class SyncStatusCardButton : public InkButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;

    SyncStatusCardButton(const QString& key, std::function<void()> onPressed, QWidget* parent);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    QLabel* m_text = nullptr;
};

// "syncNow": starts a sync with the paired peer.
class SyncNowButton final : public SyncStatusCardButton {
    Q_OBJECT
public:
    explicit SyncNowButton(std::function<void()> onPressed, QWidget* parent = nullptr);
};

// "viewDetails": opens the sync details screen.
class SyncStatusViewDetailsButton final : public SyncStatusCardButton {
    Q_OBJECT
public:
    explicit SyncStatusViewDetailsButton(std::function<void()> onPressed, QWidget* parent = nullptr);
};

// One row of the sync card for a variant: the leading icon or activity mark, the text, and the trailing
// button. The unsynced row ends with "syncNow" when it offers one and a callback is given, and has no
// "viewDetails"; every other row ends with "viewDetails". A variant of unknown count shows as up to date
// with its time when it has one, else as preparing. A new variant is shown in place: the buttons stay
// where the screen put them in the tab order, and keep the keyboard while they stay shown.
class SyncStatusCardWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 16;
    static constexpr const char* kCheckIcon = "assets/icons/check-circle.svg";
    static constexpr const char* kWaitingIcon = "assets/icons/clock-stopwatch.svg";
    static constexpr const char* kWarningIcon = "assets/icons/alert-triangle.svg";
    static constexpr const char* kUnsyncedIcon = "assets/icons/refresh-cw-05.svg";

    // Null scheduler: the registered one (for the activity mark).
    SyncStatusCardWidget(const SyncStatusCardVariant& variant, std::function<void()> onSyncNow,
                         std::function<void()> onViewDetails, std::shared_ptr<Scheduler> scheduler = nullptr,
                         QWidget* parent = nullptr);

    const SyncStatusCardVariant& variant() const { return m_variant; }
    void setVariant(const SyncStatusCardVariant& variant);
    // The key of the status text ("upToDate", "uploadingChanges", …); also the text label's object name.
    const QString& textKey() const { return m_textKey; }
    // The row's text as shown and read out: the status, then the time in brackets when there is one.
    const QString& text() const { return m_text; }
    QLabel* label() const { return m_label; }
    // The leading icon, or null when the row shows the activity mark.
    CIcon* icon() const;
    // The activity mark, or null when the row shows an icon.
    SyncStatusSyncingIndicator* indicator() const;
    // Null when the row shows no such button.
    SyncNowButton* syncNowButton() const;
    SyncStatusViewDetailsButton* viewDetailsButton() const;

    // The percentage of files sent: applied ÷ total × 100 to the nearest whole number, 0 without a total.
    static qint64 filePercent(qint64 applied, qint64 total);

private:
    void render();

    SyncStatusCardVariant m_variant;
    bool m_offersSyncNowCallback = false;
    QString m_textKey;
    QString m_text;
    QLabel* m_label = nullptr;
    CIcon* m_icon = nullptr;
    SyncStatusSyncingIndicator* m_indicator = nullptr;
    SyncNowButton* m_syncNow = nullptr;
    SyncStatusViewDetailsButton* m_viewDetails = nullptr;
};

} // namespace tovrin
