/*
 * Builds a sheet that offers three fixed sources above a list of stored log files, and turns one
 * tap into a LogSource. The static show call creates the picker, hands it to the bottom sheet
 * service and suspends until the sheet has closed. A tap in either part runs the same choose
 * callback, which stores the source in state shared with the suspended call and dismisses the
 * sheet. Meanwhile the file list loads by itself and redraws when the answer comes, so the fixed
 * sources can be used before the files are known.
 */
#include "features/diagnostic_logs/presentation/widgets/log_source_picker_widget.h"

#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/domain/usecases/log_file_usecases.h"
#include "features/diagnostic_logs/presentation/widgets/analytics_panel_kit.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_log_colors.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>

namespace tovrin {

namespace {

// An icon in a small rounded tile tinted with the accent colour.
class PickerIconTile final : public QWidget {
public:
    // Margins of 8 on both sides of the 36 wide tile leave exactly the 20 the icon needs, so the
    // three numbers have to change together.
    PickerIconTile(const QString& icon, const QColor& accent, QWidget* parent) : QWidget(parent), m_accent(accent) {
        setFixedSize(36, 36);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->addWidget(new CIcon(20, icon, accent, this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = m_accent;
        tint.setAlphaF(0.12f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, tint);
    }

private:
    QColor m_accent;
};

// A surface with rounded top corners.
class PickerPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The shape runs 16 past the bottom edge, so its lower curves fall outside the widget and
        // are clipped. In a panel 400 high the path ends at 416 and the curves begin at 400,
        // leaving square bottom corners.
        path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 16), 16, 16);
        painter.fillPath(path, widgetColorTokens(this).surface);
    }
};

// Builds the row used for both the fixed sources and the stored files. The texts take all the
// spare width, which keeps the chevron at the right edge. Colours are read from the parent once,
// when the row is made.
AnalyticsRowButton* pickerRow(const QString& objectName, const QString& icon, const QString& title, const QString& hint,
                              std::function<void()> onTap, QWidget* parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* row = new AnalyticsRowButton(title, std::move(onTap), parent);
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    layout->addWidget(new PickerIconTile(icon, tokens.accent, row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(analyticsElidedLabel(title, 14, 600, tokens.textPrimary, row));
    texts->addWidget(analyticsElidedLabel(hint, 11, 400, tokens.textSecondary, row));
    layout->addLayout(texts, 1);
    layout->addWidget(new CIcon(16, QStringLiteral("assets/icons/chevron-right.svg"), tokens.textSecondary, row));
    return row;
}

} // namespace

StoredFilesList::StoredFilesList(std::shared_ptr<GetLogFiles> getLogFiles, std::function<void(LogSource)> choose,
                                 QWidget* parent)
    : QWidget(parent), m_getLogFiles(std::move(getLogFiles)), m_choose(std::move(choose)) {
    setObjectName(QStringLiteral("storedFilesList"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // Neither files nor an error are set yet, so this first pass shows the spinner.
    render();
    // A constructor cannot await, so the task is detached. QCoro tasks start at once, so load runs
    // up to its first suspension before the constructor returns; without a use case it has already
    // drawn the error by then.
    detach(load(), QStringLiteral("StoredFilesList.load"));
}

QString StoredFilesList::subtitleFor(const LogFileMetadata& file) {
    return file.modified.toLocal().toQDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")) +
           QStringLiteral("  ·  ") + formatLogFileSize(file.size);
}

QString StoredFilesList::message() const {
    return m_message != nullptr ? m_message->text() : QString();
}

// Ends in one of two states, an error or a list of files, and draws it. The widget may be
// destroyed while the coroutine is suspended, so after the await no member may be touched before
// the guard is checked.
QCoro::Task<void> StoredFilesList::load() {
    const QPointer<StoredFilesList> guard(this);
    if (!m_getLogFiles) {
        m_error = QStringLiteral("Failed to list log files: file logging is unavailable");
        render();
        co_return;
    }
    // This copy keeps the use case alive during the await even if the widget, and its own pointer,
    // are gone.
    const std::shared_ptr<GetLogFiles> getLogFiles = m_getLogFiles;
    auto listing = getLogFiles->call();
    FailureOr<QList<LogFileMetadata>> result = co_await std::move(listing);
    if (guard.isNull()) {
        co_return;
    }
    if (result.isLeft()) {
        m_error = result.left().errorMessage();
    } else {
        m_files = result.right();
    }
    render();
}

// Rebuilds the whole content from m_error and m_files. The order of the cases matters: an error
// comes first, then no answer yet (spinner), then an empty answer, then the rows.
void StoredFilesList::render() {
    // Deleting the old content also destroys its labels and rows, so the pointers to them are
    // reset right after. On the first call it is null and the delete does nothing.
    delete m_content;
    m_rows.clear();
    m_message = nullptr;
    const AppColorTokens& tokens = widgetColorTokens(this);
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(16, 8, 16, 8);
    if (m_error) {
        m_message = analyticsLabel(*m_error, 12, 500, tokens.error, m_content);
        m_message->setWordWrap(true);
        m_message->setObjectName(QStringLiteral("storedFilesList.error"));
        column->addWidget(m_message);
    } else if (!m_files) {
        column->addWidget(new CircularProgressIndicator(28, 3, tokens.accent, 0, m_content), 0, Qt::AlignCenter);
    } else if (m_files->isEmpty()) {
        m_message = analyticsLabel(tovrin::tr(QStringLiteral("diagnosticLogs.analytics.noStoredFiles")), 12, 500,
                                   tokens.textSecondary, m_content);
        m_message->setAlignment(Qt::AlignCenter);
        m_message->setObjectName(QStringLiteral("storedFilesList.empty"));
        column->addWidget(m_message);
    } else {
        column->addWidget(analyticsLabel(tovrin::tr(QStringLiteral("diagnosticLogs.analytics.storedFiles")), 12, 600,
                                         tokens.textSecondary, m_content));
        auto* scroll = new QScrollArea(m_content);
        scroll->setObjectName(QStringLiteral("storedFilesList.scroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFocusPolicy(Qt::NoFocus);
        // Made without a parent because setWidget below hands it to the scroll area.
        auto* rows = new QWidget();
        auto* rowsColumn = new QVBoxLayout(rows);
        rowsColumn->setContentsMargins(0, 0, 0, 0);
        rowsColumn->setSpacing(2);
        for (const LogFileMetadata& file : *m_files) {
            // The tap handler captures the path by value, so it does not depend on the element of
            // m_files it came from. Capturing this is fine too, as the rows are descendants of the
            // list.
            const QString path = file.path;
            AnalyticsRowButton* row = pickerRow(
                QStringLiteral("storedFile.") + file.name, QStringLiteral("assets/icons/ic_attachment.svg"), file.name,
                subtitleFor(file),
                [this, path] {
                    if (m_choose) {
                        m_choose(LogSourceExistingFile{path});
                    }
                },
                rows);
            rowsColumn->addWidget(row);
            m_rows.append(row);
        }
        // The rows widget is stretched to the viewport, and this takes the excess height so that a
        // few rows stay at the top instead of spreading out.
        rowsColumn->addStretch(1);
        scroll->setWidget(rows);
        // setWidget makes the rows widget fill its own background. It inherits this palette from
        // the viewport, so both take the surface colour instead of the default window colour.
        QPalette palette = scroll->viewport()->palette();
        palette.setColor(QPalette::Window, tokens.surface);
        scroll->viewport()->setPalette(palette);
        column->addWidget(scroll, 1);
    }
    m_column->addWidget(m_content);
}

LogSourcePickerWidget::LogSourcePickerWidget(std::shared_ptr<GetLogFiles> getLogFiles,
                                             std::function<void(LogSource)> choose, std::function<void()> close,
                                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("logSourcePicker"));
    // Lets whatever lies behind show through at the top corners, which the rounded panel leaves
    // unpainted.
    setAttribute(Qt::WA_TranslucentBackground);
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* panel = new PickerPanel(this);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 8, 0, 16);
    column->setSpacing(4);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 4, 8, 4);
    const QString title = tovrin::tr(QStringLiteral("diagnosticLogs.analytics.selectSource"));
    QLabel* titleLabel = analyticsLabel(title, 16, 700, tokens.textPrimary, panel);
    titleLabel->setObjectName(QStringLiteral("logSourcePicker.title"));
    header->addWidget(titleLabel, 1);
    m_close =
        new SvgIconButton(20, QStringLiteral("assets/icons/x.svg"), std::move(close), tokens.textPrimary, 6, panel);
    m_close->setObjectName(QStringLiteral("logSourcePicker.close"));
    m_close->setToolTip(tovrin::tr(QStringLiteral("close")));
    m_close->setAccessibleName(m_close->toolTip());
    header->addWidget(m_close);
    column->addLayout(header);

    struct Option {
        const char* name;
        const char* icon;
        const char* titleKey;
        const char* hintKey;
        LogSource source;
    };
    // Each entry gives a row its object name, icon, translation keys and the source a tap reports.
    // Adding a fixed source means adding an entry here.
    const QList<Option> options = {
        {"source.currentMemory", "assets/icons/clock-stopwatch.svg", "diagnosticLogs.analytics.sourceCurrentMemory",
         "diagnosticLogs.analytics.sourceCurrentMemoryHint", LogSourceCurrentMemory{}},
        {"source.currentFile", "assets/icons/dataflow-01.svg", "diagnosticLogs.analytics.sourceCurrentFile",
         "diagnosticLogs.analytics.sourceCurrentFileHint", LogSourceCurrentFile{}},
        {"source.external", "assets/icons/share.svg", "diagnosticLogs.analytics.sourceExternal",
         "diagnosticLogs.analytics.sourceExternalHint", LogSourceExternalImport{}},
    };
    for (const Option& option : options) {
        // Copied for the handler, because the option list is gone once the constructor returns.
        const LogSource source = option.source;
        AnalyticsRowButton* row = pickerRow(
            QLatin1String(option.name), QLatin1String(option.icon), tovrin::tr(QLatin1String(option.titleKey)),
            tovrin::tr(QLatin1String(option.hintKey)),
            [choose, source] {
                if (choose) {
                    choose(source);
                }
            },
            panel);
        auto* padded = new QHBoxLayout();
        padded->setContentsMargins(8, 0, 8, 0);
        padded->addWidget(row);
        column->addLayout(padded);
        m_sourceRows.append(row);
    }
    auto* divider = new QFrame(panel);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, tokens.border);
    divider->setPalette(dividerPalette);
    column->addWidget(divider);
    // The callback may be moved only here, after the loop: the rows above each took a copy, and an
    // earlier move would have left them with nothing to call.
    m_storedFiles = new StoredFilesList(std::move(getLogFiles), std::move(choose), panel);
    // The list is the part that stretches, so when the sheet's height is limited the file rows
    // scroll while the fixed sources keep their size.
    column->addWidget(m_storedFiles, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel);
}

QCoro::Task<std::optional<LogSource>> LogSourcePickerWidget::show(QWidget* context,
                                                                  std::shared_ptr<GetLogFiles> getLogFiles) {
    // Held in shared pointers because both this coroutine and the picker's callbacks use them, and
    // neither is sure to outlive the other.
    auto chosen = std::make_shared<std::optional<LogSource>>();
    auto sheetHandle = std::make_shared<QPointer<BottomSheet>>();
    // The picker needs this callback before the sheet exists, so it looks the sheet up through a
    // handle filled in later. A sheet that is already destroyed reads as null and nothing happens.
    const auto closeSheet = [sheetHandle] {
        if (!sheetHandle->isNull()) {
            (*sheetHandle)->dismiss();
        }
    };
    auto* picker = new LogSourcePickerWidget(
        std::move(getLogFiles),
        [chosen, closeSheet](LogSource source) {
            // The first choice wins: if a second row is tapped before the sheet is gone, the
            // result stays as it was.
            if (!chosen->has_value()) {
                *chosen = std::move(source);
            }
            closeSheet();
        },
        closeSheet);
    if (QWidget* window = context != nullptr ? context->window() : nullptr) {
        // Caps the picker at 70 % of the window, so 630 in a window 900 high. Without a context no
        // cap is set.
        picker->setMaximumHeight(static_cast<int>(window->height() * 0.7));
    }
    BottomSheet* sheet = BottomSheetService::openCustomBottomSheet(context, picker);
    if (sheet == nullptr) {
        // With no sheet to take it over, the parentless picker has to be freed here, and the
        // caller gets the same empty result as for a dismissal.
        delete picker;
        co_return std::nullopt;
    }
    *sheetHandle = sheet;
    // After the await only the shared result is read, not the sheet or the picker, which may be
    // destroyed by then. It is still empty if the sheet closed without a choice.
    auto closing = sheet->closed();
    co_await std::move(closing);
    co_return *chosen;
}

} // namespace tovrin
