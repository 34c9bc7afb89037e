/*
 * Builds the settings sheet: a slider for the history's capacity and three switches for how the
 * viewer shows its entries. The slider counts in steps of kHistoryStep, and its changes pass
 * through updateMaxHistory, which updates the number on the sheet and then the shared history. The
 * switches do not touch the viewer; they hand the new value to the callbacks given in the options.
 * Both kinds of change take effect at once, as there is no confirm step.
 */
#include "features/diagnostic_logs/presentation/widgets/diagnostic_logs_settings_sheet_widget.h"

#include "core/presentation/widgets/controls/app_switch.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/outputs/log_history.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_sheet_scaffold.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tovrin {

// The options are moved into m_options before the capacity is read from them. This relies on
// m_options being declared ahead of m_maxHistoryItems in the class, since members are initialised
// in declaration order. Without a history the sheet starts at kMinHistory.
DiagnosticLogsSettingsSheetWidget::DiagnosticLogsSettingsSheetWidget(Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)),
      m_maxHistoryItems(m_options.history ? m_options.history->capacity() : kMinHistory) {
    setObjectName(QStringLiteral("diagnosticLogs.settingsSheet"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 20);
    layout->setSpacing(10);

    layout->addLayout(diagnosticsSheetHeader(this, tovrin::tr(QStringLiteral("diagnosticLogs.settings")),
                                             QStringLiteral("diagnosticLogs.settingsClose")));

    layout->addWidget(diagnosticsSheetSection(QStringLiteral("Logs"), tokens.textTertiary));
    auto* sliderRow = new QHBoxLayout();
    sliderRow->addWidget(new QLabel(QStringLiteral("Max history")), 1);
    // Shows the exact capacity, which need not be a multiple of 100.
    m_sliderValue = new QLabel(QString::number(m_maxHistoryItems));
    m_sliderValue->setObjectName(QStringLiteral("diagnosticLogs.maxHistoryValue"));
    sliderRow->addWidget(m_sliderValue);
    layout->addLayout(sliderRow);
    // 999 divisions of 100 between 100 and 100000.
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("diagnosticLogs.maxHistory"));
    m_slider->setAccessibleName(QStringLiteral("Max history"));
    // The range is in steps, not entries: 100 / 100 = 1 up to 100000 / 100 = 1000.
    m_slider->setRange(kMinHistory / kHistoryStep, kMaxHistory / kHistoryStep);
    // Ten steps, so Page Up and Page Down move the capacity by 1000 entries.
    m_slider->setPageStep(10);
    // Set before the signal is connected, so opening the sheet does not change the history. A
    // capacity of 2550 gives 25.5, which lround takes to step 26, while the label still reads 2550
    // until the slider is moved.
    m_slider->setValue(std::lround(static_cast<double>(m_maxHistoryItems) / kHistoryStep));
    connect(m_slider, &QSlider::valueChanged, this, [this](int steps) { updateMaxHistory(steps * kHistoryStep); });
    layout->addWidget(m_slider);

    layout->addWidget(diagnosticsSheetSection(QStringLiteral("Display"), tokens.textTertiary));
    struct Row {
        QString title;
        QString subtitle;
        bool value;
        std::function<void(bool)> callback;
        QString name;
    };
    // The order matters: row i ends up in m_switches[i], and the header's reversedSwitch,
    // expandedSwitch and autoScrollSwitch read indexes 0, 1 and 2.
    const Row rows[3] = {
        {QStringLiteral("Newest first"), QStringLiteral("Show latest logs at the top"), m_options.isReversed,
         m_options.onReversedChanged, QStringLiteral("diagnosticLogs.newestFirst")},
        {QStringLiteral("Expand all"), QStringLiteral("Show full log details by default"), m_options.isExpanded,
         m_options.onExpandedChanged, QStringLiteral("diagnosticLogs.expandAll")},
        {QStringLiteral("Auto-scroll"), QStringLiteral("Jump to latest when new logs arrive"),
         m_options.isAutoScrollEnabled, m_options.onAutoScrollChanged, QStringLiteral("diagnosticLogs.autoScroll")},
    };
    for (int i = 0; i < 3; ++i) {
        const Row& row = rows[i];
        auto* line = new QHBoxLayout();
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        texts->addWidget(new QLabel(row.title));
        auto* subtitle = new QLabel(row.subtitle);
        QFont small = subtitle->font();
        small.setPixelSize(12);
        subtitle->setFont(small);
        QPalette palette = subtitle->palette();
        palette.setColor(QPalette::WindowText, tokens.textSecondary);
        subtitle->setPalette(palette);
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        // Copied because the rows are local to the constructor, while the switch calls back long
        // after it has returned.
        const std::function<void(bool)> callback = row.callback;
        // Made with an empty callback, since the real one captures the switch's own pointer, which
        // exists only after this line.
        auto* toggle = new AppSwitch(row.value, {}, tokens.accent);
        // The switch shows what the sheet holds: the new value first, then the viewer hears of it.
        toggle->setOnChanged([toggle, callback](bool value) {
            toggle->setValue(value);
            if (callback) {
                callback(value);
            }
        });
        toggle->setObjectName(row.name);
        toggle->setAccessibleName(row.title);
        line->addWidget(toggle);
        m_switches[i] = toggle;
        layout->addLayout(line);
    }
}

// Takes a number of entries, not slider steps. While the slider is dragged this runs for each step
// it passes, so the history's capacity follows the drag and is not held back until release.
void DiagnosticLogsSettingsSheetWidget::updateMaxHistory(int value) {
    m_maxHistoryItems = value;
    m_sliderValue->setText(QString::number(value));
    if (m_options.history) {
        m_options.history->setCapacity(value);
    }
}

} // namespace tovrin
