#pragma once

#include <QWidget>

#include <chrono>

class QLabel;

namespace tovrin {

class SmoothProgress;

// The manual connection dialog's syncing step: a refresh icon turning once every 1.5 s, "syncingData",
// and a box with "importingMediaData", a green bar and the percentage, both following a smoothly
// animated value of processed / total.
class FlowDialogSyncingStepWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTurn{1500};
    static constexpr std::chrono::milliseconds kProgressDuration{600};
    static constexpr int kBarHeight = 4;
    static constexpr const char* kRefreshIcon = "assets/icons/refresh-cw-05.svg";

    FlowDialogSyncingStepWidget(qint64 processed, qint64 total, QWidget* parent = nullptr);
    ~FlowDialogSyncingStepWidget() override;

    // A new position of the same transfer: the bar and the percentage move there smoothly.
    void setProgress(qint64 processed, qint64 total);

    // processed / total within 0..1; 0 without a total of at least one chunk.
    static qreal progressValue(qint64 processed, qint64 total);
    // The shown percentage of an animated value: rounded, within 0..100.
    static int percentFor(qreal animated);

    QLabel* percentLabel() const { return m_percent; }
    QWidget* refreshIcon() const { return m_icon; }
    SmoothProgress* smoothProgress() const { return m_progress; }
    // The bar's drawn share (the animated value).
    qreal barValue() const;

private:
    void showAnimated(qreal animated);

    QWidget* m_icon = nullptr;
    QWidget* m_bar = nullptr;
    QLabel* m_percent = nullptr;
    SmoothProgress* m_progress = nullptr;
};

} // namespace tovrin
