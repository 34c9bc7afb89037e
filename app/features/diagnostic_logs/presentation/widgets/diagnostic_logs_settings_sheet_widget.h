/*
 * Declares the sheet that edits the log history's capacity and three display flags. The history is
 * changed directly through a shared pointer, whereas the flags go in as starting values and come
 * back out through callbacks.
 */
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QSlider;

namespace tovrin {

class AppSwitch;
class LogHistory;
class SvgIconButton;

// The viewer settings sheet: the history's capacity and the viewer's three display flags.
class DiagnosticLogsSettingsSheetWidget final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinHistory = 100;
    static constexpr int kMaxHistory = 100000;
    // Both limits must stay multiples of this step, because the slider's range is found by integer
    // division.
    static constexpr int kHistoryStep = 100;

    // The flags are starting values: a later toggle is reported through its callback and not
    // written back here. The history and the callbacks may be empty.
    struct Options {
        std::shared_ptr<LogHistory> history;
        bool isReversed = true;
        bool isExpanded = true;
        bool isAutoScrollEnabled = true;
        std::function<void(bool)> onReversedChanged;
        std::function<void(bool)> onExpandedChanged;
        std::function<void(bool)> onAutoScrollChanged;
    };

    explicit DiagnosticLogsSettingsSheetWidget(Options options, QWidget* parent = nullptr);

    int maxHistoryItems() const { return m_maxHistoryItems; }
    QSlider* slider() const { return m_slider; }
    QLabel* sliderValue() const { return m_sliderValue; }
    AppSwitch* reversedSwitch() const { return m_switches[0]; }
    AppSwitch* expandedSwitch() const { return m_switches[1]; }
    AppSwitch* autoScrollSwitch() const { return m_switches[2]; }

    void updateMaxHistory(int value);

private:
    Options m_options;
    int m_maxHistoryItems = 0;
    QSlider* m_slider = nullptr;
    QLabel* m_sliderValue = nullptr;
    // Indexed in the order of the rows on the sheet: newest first, expand all, auto-scroll.
    AppSwitch* m_switches[3] = {nullptr, nullptr, nullptr};
};

} // namespace tovrin
