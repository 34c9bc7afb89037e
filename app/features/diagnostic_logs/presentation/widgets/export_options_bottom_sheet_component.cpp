/*
 * Shows the export choices and hands back either the confirmed options or nothing. The cubit holds
 * the selection: a click on a choice sets a value there, its state change triggers rebuild, and
 * the choices are made anew from the cubit. A result leaves through m_onDone, which is emptied
 * before it is called so that it runs at most once, whether the sheet is confirmed, closed or
 * destroyed. The static show method wraps this in a coroutine that waits for the sheet to close
 * and then returns the stored result.
 */
#include "features/diagnostic_logs/presentation/widgets/export_options_bottom_sheet_component.h"

#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/presentation/state/export_options_cubit.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_sheet_scaffold.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovrin {

namespace {

QLabel* exportSheetSection(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

// The label doubles as the button's text and its accessible name, as paintEvent draws everything
// itself and a screen reader cannot read a painting.
OptionRow::OptionRow(const QString& label, bool selected, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setCheckable(true);
    setChecked(selected);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize OptionRow::sizeHint() const {
    return QSize(280, 44);
}

void OptionRow::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pulled in by one pixel so that the outline, up to 1.5 wide and centred on the edge, is not
    // clipped by the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor highlight = tokens.accent;
    // An alpha of 20 out of 255 is about 8 percent, a faint tint behind the selected row.
    highlight.setAlpha(20);
    painter.setPen(QPen(isChecked() ? tokens.accent : tokens.border, isChecked() ? 1.5 : 1));
    painter.setBrush(isChecked() ? highlight : tokens.surface);
    painter.drawRoundedRect(box, 10, 10);
    // The custom painting replaces the style's own focus mark, so keyboard focus gets a dashed
    // ring inside the outline.
    if (hasFocus()) {
        painter.setPen(QPen(tokens.textPrimary, 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(3, 3, -3, -3), 8, 8);
    }
    // A 16 pixel circle, centred vertically: at a height of 44 it runs from 14 to 30. It ends at x
    // = 30, and the label starts at 42.
    const QRectF radio(14, height() / 2.0 - 8, 16, 16);
    painter.setPen(QPen(isChecked() ? tokens.accent : tokens.textTertiary, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(radio);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens.accent);
        // Four pixels off each side leave a dot 8 wide inside the 16 pixel circle.
        painter.drawEllipse(radio.adjusted(4, 4, -4, -4));
    }
    QFont font = this->font();
    font.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
    painter.setFont(font);
    painter.setPen(tokens.textPrimary);
    painter.drawText(rect().adjusted(42, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

ExportOptionsBottomSheetComponent::ExportOptionsBottomSheetComponent(
    std::shared_ptr<ExportOptionsCubit> cubit, std::function<void(std::optional<ExportOptions>)> onDone,
    QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)), m_onDone(std::move(onDone)) {
    setObjectName(QStringLiteral("diagnosticLogs.exportSheet"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 20);
    layout->setSpacing(10);

    // The close button goes through finish with no options instead of the header's default
    // dismissal, so the caller hears of it before the sheet starts to go.
    layout->addLayout(diagnosticsSheetHeader(
        this, QStringLiteral("Export Diagnostic Logs"), QStringLiteral("diagnosticLogs.exportClose"),
        [this] { finish(std::nullopt); }, true));

    // The choices live in a container of their own, so rebuild can replace them while the header
    // and the confirm button stay in place.
    m_choices = new QWidget(this);
    m_choicesLayout = new QVBoxLayout(m_choices);
    m_choicesLayout->setContentsMargins(0, 0, 0, 0);
    m_choicesLayout->setSpacing(8);
    layout->addWidget(m_choices);

    // "&&" shows one ampersand (a single one would mark a shortcut letter).
    auto* confirm = new QPushButton(QStringLiteral("Export && Share"), this);
    confirm->setAccessibleName(QStringLiteral("Export & Share"));
    confirm->setObjectName(QStringLiteral("diagnosticLogs.exportConfirm"));
    confirm->setMinimumHeight(44);
    confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 10px; font-weight: "
                                          "600; } QPushButton:focus { border: 2px dashed %2; }")
                               .arg(tokens.accent.name(), tokens.onPrimary.name()));
    // The action is recorded first, then the options are built from the cubit's current state and
    // passed on.
    connect(confirm, &QPushButton::clicked, this, [this] {
        m_cubit->recordExportAction();
        finish(m_cubit->buildExportOptions());
    });
    layout->addWidget(confirm);

    // With this widget as the context object, Qt drops the connection when the widget is
    // destroyed, even if the shared cubit lives on.
    m_stateConnection = connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] { rebuild(); });
    rebuild();
}

ExportOptionsBottomSheetComponent::~ExportOptionsBottomSheetComponent() {
    // Dismissed by Escape, the barrier or a drag: no options.
    if (auto onDone = std::exchange(m_onDone, nullptr)) {
        onDone(std::nullopt);
    }
}

// The callback is taken out of m_onDone first, so the destructor finds it empty and does not
// overwrite confirmed options with nothing. The result is delivered before the dismissal because
// show reads it as soon as the sheet has closed.
void ExportOptionsBottomSheetComponent::finish(std::optional<ExportOptions> options) {
    if (auto onDone = std::exchange(m_onDone, nullptr)) {
        onDone(std::move(options));
    }
    dismissDiagnosticsSheet(this);
}

void ExportOptionsBottomSheetComponent::rebuild() {
    // The name of the focused widget is read before anything is hidden, since hiding it moves the
    // focus. The name, not the pointer, is kept because the widget itself is about to be replaced.
    const QWidget* focused = focusWidget();
    const QString focusedName = focused != nullptr ? focused->objectName() : QString();
    while (QLayoutItem* item = m_choicesLayout->takeAt(0)) {
        // The pressed choice is still delivering its click: it goes later.
        if (QWidget* old = item->widget()) {
            old->hide();
            // The old widgets stay in the object tree until the event loop deletes them. Clearing
            // their names, and those of their children such as the level pills, makes the lookup
            // by name at the end find the new widget.
            old->setObjectName(QString());
            for (QObject* child : old->findChildren<QObject*>()) {
                child->setObjectName(QString());
            }
            old->deleteLater();
        }
        // takeAt hands over the layout item, and deleting it does not delete the widget it refers
        // to.
        delete item;
    }
    const QPointer<ExportOptionsBottomSheetComponent> self(this);
    // The click handlers hold their own shared reference to the cubit, so it stays alive while a
    // choice that is due for deletion finishes its click.
    std::shared_ptr<ExportOptionsCubit> cubit = m_cubit;
    const auto addRow = [&](const QString& name, const QString& label, bool selected, std::function<void()> pick) {
        auto* row = new OptionRow(label, selected);
        row->setObjectName(name);
        connect(row, &QAbstractButton::clicked, this, [pick = std::move(pick)] { pick(); });
        m_choicesLayout->addWidget(row);
    };
    m_choicesLayout->addWidget(exportSheetSection(QStringLiteral("Time period")));
    const std::pair<QString, std::chrono::seconds> periods[] = {
        {QStringLiteral("Current session"), ExportOptionsCubit::kCurrentSession},
        {QStringLiteral("Today"), ExportOptionsCubit::kToday},
        {QStringLiteral("7 days"), ExportOptionsCubit::kSevenDays}};
    for (const auto& [label, period] : periods) {
        // A copy for the click handler, which runs after the local array is gone.
        const std::chrono::seconds value = period;
        addRow(QStringLiteral("diagnosticLogs.period.") + label, label, cubit->period() == value,
               [cubit, value] { cubit->setPeriod(value); });
    }
    m_choicesLayout->addWidget(exportSheetSection(QStringLiteral("Export format")));
    for (const LogExportFormat format : kLogExportFormats) {
        addRow(QStringLiteral("diagnosticLogs.format.") + logExportFormatName(format), logExportFormatLabel(format),
               cubit->format() == format, [cubit, format] { cubit->setFormat(format); });
    }
    m_choicesLayout->addWidget(exportSheetSection(QStringLiteral("Minimum log level")));
    auto* pills = new QWidget();
    auto* pillRow = new QHBoxLayout(pills);
    pillRow->setContentsMargins(0, 0, 0, 0);
    pillRow->setSpacing(8);
    const AppColorTokens& tokens = widgetColorTokens(this);
    // An empty optional stands for no minimum level. Two empty optionals compare equal, so "All"
    // is checked when the cubit has no level set.
    const std::pair<QString, std::optional<LogLevel>> levels[] = {{QStringLiteral("All"), std::nullopt},
                                                                  {QStringLiteral("Info"), LogLevel::info},
                                                                  {QStringLiteral("Warning"), LogLevel::warning},
                                                                  {QStringLiteral("Error"), LogLevel::error}};
    for (const auto& [label, level] : levels) {
        const std::optional<LogLevel> value = level;
        auto* pill = new QPushButton(label);
        pill->setObjectName(QStringLiteral("diagnosticLogs.level.") + label);
        pill->setCheckable(true);
        pill->setChecked(cubit->minLevel() == value);
        pill->setMinimumHeight(34);
        // The radius of 17 is half the minimum height of 34, which gives the pill round ends.
        pill->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 17px; padding: 0 14px; background: %2; "
                           "color: %3; } QPushButton:checked { background: %4; color: %5; font-weight: 600; "
                           "border-color: %4; } QPushButton:focus { border: 2px dashed %3; }")
                .arg(tokens.border.name(), tokens.surface.name(), tokens.textPrimary.name(), tokens.accent.name(),
                     tokens.onPrimary.name()));
        connect(pill, &QPushButton::clicked, this, [cubit, value] { cubit->setMinLevel(value); });
        pillRow->addWidget(pill);
    }
    pillRow->addStretch();
    m_choicesLayout->addWidget(pills);
    // Puts the keyboard focus back on the new widget of the same name, so choosing with the
    // keyboard does not lose its place. On the first build nothing has had the focus, and this is
    // skipped.
    if (!focusedName.isEmpty()) {
        if (auto* again = findChild<QWidget*>(focusedName)) {
            again->setFocus(Qt::OtherFocusReason);
        }
    }
}

QStringList ExportOptionsBottomSheetComponent::selectedNames() const {
    QStringList names;
    // The search is recursive, so it reaches the pills inside their row as well as the option
    // rows; the confirm button lies outside m_choices and is not looked at.
    for (const QAbstractButton* button : m_choices->findChildren<QAbstractButton*>()) {
        if (button->isChecked()) {
            names.append(button->objectName());
        }
    }
    return names;
}

QCoro::Task<std::optional<ExportOptions>>
ExportOptionsBottomSheetComponent::show(QWidget* context, std::shared_ptr<ExportOptionsCubit> cubit) {
    // Shared between this coroutine and the content's callback, so either may outlive the other.
    // It starts empty, which already means that nothing was confirmed.
    auto result = std::make_shared<std::optional<ExportOptions>>();
    auto* content = new ExportOptionsBottomSheetComponent(
        std::move(cubit), [result](std::optional<ExportOptions> options) { *result = std::move(options); });
    auto closing = BottomSheetService::showCustomBottomSheet(context, content);
    // Reading the result has to wait for the closing, since the callback fills it from finish or
    // from the destructor.
    co_await std::move(closing);
    co_return *result;
}

} // namespace tovrin
