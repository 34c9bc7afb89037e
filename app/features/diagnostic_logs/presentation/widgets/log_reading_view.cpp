/*
 * Lays out a centred spinner above a reading part that stays hidden until a read is under way. The
 * constructor builds the child widgets once; after that the caller passes each snapshot to
 * showProgress, which shows or hides the reading part and updates its texts and bar. Cancelling
 * travels the other way, through the callback given at construction.
 */
#include "features/diagnostic_logs/presentation/widgets/log_reading_view.h"

#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/presentation/widgets/analytics_panel_kit.h"
#include "features/diagnostic_logs/presentation/widgets/imported_logs_list_widget.h"

#include <QBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>

namespace tovrin {

LogReadingView::LogReadingView(const QString& objectPrefix, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    auto* spinner = new CircularProgressIndicator(36, 3, tokens.accent, 0, this);
    spinner->setObjectName(objectPrefix + QStringLiteral("LoadingSpinner"));
    spinner->setAccessibleName(tovrin::tr(QStringLiteral("loading")));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    m_reading = new QWidget(this);
    m_reading->setObjectName(objectPrefix + QStringLiteral("Reading"));
    auto* reading = new QVBoxLayout(m_reading);
    reading->setContentsMargins(0, 0, 0, 0);
    m_file = analyticsLabel(QString(), 13, 600, tokens.textPrimary, m_reading);
    m_file->setObjectName(objectPrefix + QStringLiteral("ReadingFile"));
    m_file->setAlignment(Qt::AlignCenter);
    reading->addWidget(m_file);
    m_progress = new QProgressBar(m_reading);
    m_progress->setObjectName(objectPrefix + QStringLiteral("ReadProgress"));
    // The bar counts in thousandths rather than bytes, as QProgressBar holds an int and a byte
    // count above 2147483647 would not fit.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    m_progress->setMaximumWidth(420);
    reading->addWidget(m_progress, 0, Qt::AlignHCenter);
    m_cancel = new QPushButton(tovrin::tr(QStringLiteral("cancel")), m_reading);
    m_cancel->setObjectName(objectPrefix + QStringLiteral("CancelRead"));
    m_cancel->setAccessibleName(m_cancel->text());
    // The lambda owns the callback for as long as the connection lives; with an empty one the
    // button does nothing.
    connect(m_cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) {
            onCancel();
        }
    });
    reading->addWidget(m_cancel, 0, Qt::AlignHCenter);
    m_firstEntries = new QListView(m_reading);
    m_firstEntries->setObjectName(objectPrefix + QStringLiteral("FirstEntries"));
    m_firstEntries->setAccessibleName(tovrin::tr(QStringLiteral("diagnosticLogs.logs")));
    m_firstEntries->setFrameShape(QFrame::NoFrame);
    m_firstEntries->setSelectionMode(QAbstractItemView::NoSelection);
    m_firstEntries->setMaximumWidth(720);
    m_firstEntries->setMinimumHeight(160);
    reading->addWidget(m_firstEntries, 1);
    column->addWidget(m_reading, 1);
    column->addStretch(1);
    // With the reading part hidden, the stretches above and below share the spare height and keep
    // the spinner in the middle.
    showProgress(std::nullopt);
}

void LogReadingView::showProgress(const std::optional<LogReadProgress>& read) {
    m_reading->setVisible(read.has_value());
    if (!read) {
        return;
    }
    m_file->setText(read->fileName);
    m_file->setAccessibleName(read->fileName);
    const qint64 total = read->progress.totalBytes;
    // Multiplying first keeps the integer division from dropping the fraction: 512000 of 2048000
    // bytes gives 512000000 / 2048000 = 250, a quarter of the bar. A total of zero or less leaves
    // it at 0.
    m_progress->setValue(total > 0 ? static_cast<int>(read->progress.bytesRead * 1000 / total) : 0);
    m_progress->setAccessibleName(read->fileName);
    // The first report that carries entries sets the model, and later ones leave it and the scroll
    // position alone. The list is the model's parent and frees it.
    if (!read->firstEntries.isEmpty() && m_firstEntries->model() == nullptr) {
        m_firstEntries->setModel(new LogEntriesModel(read->firstEntries, m_firstEntries));
    }
}

} // namespace tovrin
