/*
 * Lists imported log entries with filter chips for the levels and categories that occur in them.
 * The entries go into a list model, and a scan turns them into compact keys, either at once or
 * through a background runner for long lists. Those keys decide which chips exist and let the
 * model filter without visiting the entries again. Toggling a chip changes a set in the widget,
 * and refresh passes the sets to the model and then updates the heading's counts. The delegate
 * paints straight from the model's entries, not through its data method.
 */
#include "features/diagnostic_logs/presentation/widgets/imported_logs_list_widget.h"

#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/presentation/widgets/analytics_panel_kit.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_log_colors.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <array>

namespace tovrin {

namespace {

// Chips are made 4 lower than this and the scroll area around them 8 higher: 28 and 40 pixels.
constexpr int kEntryListChipRowHeight = 32;
constexpr int kEntryListTileHeight = 52;

// One compact tile: time of day, the level's short label on the category colour, two lines of message.
class LogEntryTileDelegate final : public QStyledItemDelegate {
public:
    LogEntryTileDelegate(const LogEntriesModel* model, QObject* parent) : QStyledItemDelegate(parent), m_model(model) {}

    // The height does not depend on the entry, which the list's uniform item sizes setting
    // requires.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), kEntryListTileHeight);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The row is looked up in m_model directly, so the delegate must be installed on a view
        // that shows that same model without a proxy between them.
        const LogEntry& entry = m_model->entryAt(index.row());
        const AppColorTokens& tokens = widgetColorTokens(qobject_cast<const QWidget*>(option.widget));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Two pixels off the top and bottom leave a card of 48 in a tile of 52 and a gap of 4
        // between neighbours.
        const QRectF card = QRectF(option.rect).adjusted(0, 2, 0, -2);
        QPainterPath path;
        path.addRoundedRect(card, 6, 6);
        painter->fillPath(path, tokens.surfaceSubtle);

        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(10);
        painter->setFont(mono);
        painter->setPen(tokens.textSecondary);
        // Measured from the card's left edge, the time takes 8 to 66, the badge 70 to 92, and the
        // message starts at 100 and ends 8 before the right edge.
        const QRectF timeRect(card.left() + 8, card.top(), 58, card.height());
        painter->drawText(timeRect, Qt::AlignVCenter | Qt::AlignLeft, formatLogTimeOfDay(entry.timestamp));

        QFont bold = option.font;
        bold.setPixelSize(10);
        bold.setBold(true);
        painter->setFont(bold);
        QColor badge = DiagnosticLogColors::category(entry.category);
        badge.setAlphaF(0.2f);
        const QRectF badgeRect(timeRect.right() + 4, card.center().y() - 9, 22, 18);
        QPainterPath badgePath;
        badgePath.addRoundedRect(badgeRect, 4, 4);
        painter->fillPath(badgePath, badge);
        painter->setPen(DiagnosticLogColors::level(entry.level));
        painter->drawText(badgeRect, Qt::AlignCenter, logLevelLabel(entry.level));

        QFont text = option.font;
        text.setPixelSize(11);
        painter->setFont(text);
        painter->setPen(tokens.textPrimary);
        const QRectF messageRect(badgeRect.right() + 8, card.top() + 4, card.right() - badgeRect.right() - 16,
                                 card.height() - 8);
        const QFontMetricsF metrics(text);
        // At most two lines: the second one cut with an ellipsis.
        QString first = entry.message.section(QLatin1Char('\n'), 0, 0);
        QString rest;
        // Finds how much of the first line fits by stepping back from space to space. For "disk
        // write failed" with room for "disk write", it tries 17 characters, then 10, and stops
        // there. The result is 0 or less when there is no space to break at early enough.
        const qsizetype fits = [&] {
            qsizetype n = first.size();
            while (n > 0 && metrics.horizontalAdvance(first.left(n)) > messageRect.width()) {
                n = first.lastIndexOf(QLatin1Char(' '), n - 1);
            }
            return n;
        }();
        // Broken at a space: the remainder of the first line, and whatever follows it in the
        // message, moves to the second line. In the example above that is "failed".
        if (fits > 0 && fits < first.size()) {
            rest = first.mid(fits + 1) + entry.message.mid(first.size());
            first = first.left(fits);
        } else if (fits <= 0) {
            // No usable break, as with one long word or path: the line is cut with an ellipsis and
            // no second line is drawn.
            first = metrics.elidedText(first, Qt::ElideRight, messageRect.width());
        } else {
            // The whole first line fits, so the second begins after the newline. Without a
            // newline, mid starts past the end and gives an empty string.
            rest = entry.message.mid(first.size() + 1);
        }
        const qreal line = metrics.lineSpacing();
        // A single line is centred on the card, while two lines start one line height above the
        // centre so that the pair is centred.
        const qreal top = rest.isEmpty() ? messageRect.center().y() - line / 2 : messageRect.center().y() - line;
        painter->drawText(QRectF(messageRect.left(), top, messageRect.width(), line), Qt::AlignLeft, first);
        if (!rest.isEmpty()) {
            // simplified turns newlines and runs of blanks into single spaces, so a longer message
            // flows into this one line before it is cut.
            painter->drawText(QRectF(messageRect.left(), top + line, messageRect.width(), line), Qt::AlignLeft,
                              metrics.elidedText(rest.simplified(), Qt::ElideRight, messageRect.width()));
        }
        painter->restore();
    }

private:
    // Not owned; the model has to outlive the delegate's last paint.
    const LogEntriesModel* m_model;
};

} // namespace

// Reads the entries once and returns two things: the distinct levels and categories in order of
// first appearance, and one byte per entry for each. For info, error, info the levels are info and
// error, while levelOf holds three bytes. It touches nothing but its argument, so it can run on
// another thread.
LogEntryKeys LogEntryKeys::of(const QList<LogEntry>& entries) {
    LogEntryKeys keys;
    keys.levelOf.reserve(entries.size());
    keys.categoryOf.reserve(entries.size());
    for (const LogEntry& entry : entries) {
        if (!keys.levels.contains(entry.level)) {
            keys.levels.append(entry.level);
        }
        if (!keys.categories.contains(entry.category)) {
            keys.categories.append(entry.category);
        }
        // Narrowed to a byte, so the enum's values must stay within 0 to 255. The position in this
        // list is the entry's index.
        keys.levelOf.append(static_cast<quint8>(entry.level));
        keys.categoryOf.append(static_cast<quint8>(entry.category));
    }
    return keys;
}

LogEntriesModel::LogEntriesModel(QList<LogEntry> entries, QObject* parent)
    : QAbstractListModel(parent), m_entries(std::move(entries)) {}

int LogEntriesModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, and only the invalid root index has rows.
    if (parent.isValid()) {
        return 0;
    }
    // The flag decides, not whether m_shown is empty, so a filter that matches nothing gives zero
    // rows instead of the whole list.
    return static_cast<int>(m_filtered ? m_shown.size() : m_entries.size());
}

QVariant LogEntriesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const LogEntry& entry = entryAt(index.row());
    // The tile is painted by the delegate, so this text serves other readers of the model, such as
    // accessibility tools.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return formatLogTimeOfDay(entry.timestamp) + QStringLiteral(" ") + logLevelName(entry.level) +
               QStringLiteral(" ") + entry.message;
    }
    return {};
}

// Translates a visible row into an index in m_entries. With m_shown holding 2 and 5, row 1 is
// entry 5. The row must be below rowCount.
const LogEntry& LogEntriesModel::entryAt(int row) const {
    return m_entries.at(m_filtered ? m_shown.at(row) : row);
}

// The keys must come from these same entries in the same order, as setFilter uses their positions
// as entry indexes. A filter already in force is run again on the new keys.
void LogEntriesModel::setKeys(LogEntryKeys keys) {
    m_keys = std::move(keys);
    if (m_filtered) {
        setFilter(m_levels, m_categories);
    }
}

// Within one set a match on any value is enough, but both sets must agree: levels {warning, error}
// with one category show the warnings and errors of that category. An empty set places no limit.
// The model is reset as a whole, so views drop the indexes they held.
void LogEntriesModel::setFilter(const QSet<LogLevel>& levels, const QSet<LogCategory>& categories) {
    beginResetModel();
    m_levels = levels;
    m_categories = categories;
    m_filtered = !levels.isEmpty() || !categories.isEmpty();
    m_shown.clear();
    if (m_filtered) {
        // A filter may be set before keys have been supplied; they are then read here, on the
        // calling thread.
        if (!hasKeys()) {
            m_keys = LogEntryKeys::of(m_entries);
        }
        // A byte per wanted value: the test per entry is two loads.
        std::array<bool, 256> levelWanted{};
        std::array<bool, 256> categoryWanted{};
        for (LogLevel level : levels) {
            levelWanted[static_cast<quint8>(level)] = true;
        }
        for (LogCategory category : categories) {
            categoryWanted[static_cast<quint8>(category)] = true;
        }
        const bool anyLevel = levels.isEmpty();
        const bool anyCategory = categories.isEmpty();
        const qsizetype count = m_keys.levelOf.size();
        for (qsizetype i = 0; i < count; ++i) {
            if ((anyLevel || levelWanted[m_keys.levelOf.at(i)]) &&
                (anyCategory || categoryWanted[m_keys.categoryOf.at(i)])) {
                // Indexes are added in ascending order, so the filtered list keeps the order of
                // the entries.
                m_shown.append(static_cast<int>(i));
            }
        }
    }
    endResetModel();
}

// Without a runner the keys are read inside the constructor, so the chips are there as soon as it
// returns.
ImportedLogsListWidget::ImportedLogsListWidget(QList<LogEntry> entries, QWidget* parent)
    : ImportedLogsListWidget(std::move(entries), nullptr, parent) {}

ImportedLogsListWidget::ImportedLogsListWidget(QList<LogEntry> entries, std::shared_ptr<IsolateRunnerInterface> runner,
                                               QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("importedLogsList"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // Taken before the list is moved into the model, after which the parameter can no longer be
    // relied on for its size.
    const qsizetype count = entries.size();
    m_model = new LogEntriesModel(std::move(entries), this);

    m_heading = analyticsLabel(QString(), 14, 600, tokens.textPrimary, this);
    m_heading->setObjectName(QStringLiteral("importedLogsList.heading"));

    auto* chips = new QWidget();
    chips->setObjectName(QStringLiteral("importedLogsList.chips"));
    m_chipRow = new QHBoxLayout(chips);
    m_chipRow->setContentsMargins(0, 0, 0, 0);
    m_chipRow->setSpacing(6);
    // The stretch stays last and keeps the chips to the left; applyKeys inserts in front of it.
    m_chipRow->addStretch(1);
    m_chipArea = new QScrollArea(this);
    m_chipArea->setObjectName(QStringLiteral("importedLogsList.chipArea"));
    m_chipArea->setWidget(chips);
    m_chipArea->setWidgetResizable(true);
    m_chipArea->setFrameShape(QFrame::NoFrame);
    m_chipArea->setFixedHeight(kEntryListChipRowHeight + 8);
    m_chipArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipArea->setFocusPolicy(Qt::NoFocus);
    // Hidden until applyKeys knows which chips there are.
    m_chipArea->setVisible(false);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("importedLogsList.entries"));
    m_list->setAccessibleName(tovrin::tr(QStringLiteral("diagnosticLogs.logs")));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new LogEntryTileDelegate(m_model, m_list));
    // Lets the view measure one tile and reuse the size, which matters with long lists.
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette listPalette = m_list->palette();
    listPalette.setColor(QPalette::Base, tokens.surface);
    m_list->setPalette(listPalette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(8);
    column->addWidget(m_heading);
    column->addWidget(m_chipArea);
    column->addWidget(m_list, 1);
    // Fills in the heading before the keys are known, so a long list can be shown and scrolled
    // while its chips are still to come.
    refresh();
    // Short lists are scanned on the spot; from kBackgroundKeysFrom entries on, the runner does it
    // if one was given.
    if (runner && count >= kBackgroundKeysFrom) {
        detach(readKeys(std::move(runner)), QStringLiteral("ImportedLogsListWidget.keys"));
    } else {
        applyKeys(LogEntryKeys::of(m_model->entries()));
    }
}

// The job is given the entries as an argument and works without the widget, which may be destroyed
// while the coroutine is suspended. The guard is therefore created before the await and checked
// before any member is used after it.
QCoro::Task<void> ImportedLogsListWidget::readKeys(std::shared_ptr<IsolateRunnerInterface> runner) {
    const QPointer<ImportedLogsListWidget> guard(this);
    auto reading = runner->run([](QList<LogEntry> entries) { return LogEntryKeys::of(entries); }, m_model->entries());
    LogEntryKeys keys = co_await std::move(reading);
    // A list closed meanwhile takes nothing.
    if (!guard.isNull()) {
        applyKeys(std::move(keys));
    }
}

// Creates the chips, so it is meant to run once per widget: the constructor reaches it either
// directly or through readKeys. A second run would add a second set of chips.
void ImportedLogsListWidget::applyKeys(LogEntryKeys keys) {
    for (LogLevel level : keys.levels) {
        QPushButton* chip = makeChip(QStringLiteral("levelChip.") + logLevelName(level), logLevelName(level),
                                     DiagnosticLogColors::level(level));
        connect(chip, &QPushButton::toggled, this, [this, level](bool on) {
            // The casts to void give both branches one type, since QSet's insert returns an
            // iterator and its remove a bool.
            on ? (void)m_levels.insert(level) : (void)m_levels.remove(level);
            refresh();
        });
        // The last layout item is the stretch, so count minus one is the place just before it.
        m_chipRow->insertWidget(m_chipRow->count() - 1, chip);
        m_levelChips.append(chip);
    }
    // The gap separates the two groups and is left out when either of them is empty.
    if (!keys.levels.isEmpty() && !keys.categories.isEmpty()) {
        m_gap = new QWidget(m_chipArea->widget());
        m_gap->setObjectName(QStringLiteral("importedLogsList.chipGap"));
        m_gap->setFixedWidth(8);
        m_chipRow->insertWidget(m_chipRow->count() - 1, m_gap);
    }
    for (LogCategory category : keys.categories) {
        QPushButton* chip = makeChip(QStringLiteral("categoryChip.") + logCategoryName(category),
                                     logCategoryDisplayName(category), DiagnosticLogColors::category(category));
        connect(chip, &QPushButton::toggled, this, [this, category](bool on) {
            on ? (void)m_categories.insert(category) : (void)m_categories.remove(category);
            refresh();
        });
        m_chipRow->insertWidget(m_chipRow->count() - 1, chip);
        m_categoryChips.append(chip);
    }
    m_chipArea->setVisible(!keys.levels.isEmpty());
    // Comes last because the keys are moved away here and the loops above still read them.
    m_model->setKeys(std::move(keys));
}

// The chip is returned without a parent; inserting it into the chip row gives it one.
QPushButton* ImportedLogsListWidget::makeChip(const QString& objectName, const QString& label, const QColor& color) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* chip = new QPushButton(label);
    chip->setObjectName(objectName);
    chip->setCheckable(true);
    chip->setAccessibleName(label);
    chip->setFixedHeight(kEntryListChipRowHeight - 4);
    chip->setCursor(Qt::PointingHandCursor);
    QColor selected = color;
    // A quarter of full opacity for the checked background. The style sheet takes this colour as
    // HexArgb, because the plain name would drop the alpha.
    selected.setAlphaF(0.25f);
    chip->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 14px; padding: 0 12px; "
                                       "background: transparent; color: %2; }"
                                       "QPushButton:checked { background: %3; border-color: %4; }"
                                       "QPushButton:focus { border: 2px solid %5; }")
                            .arg(tokens.border.name(), tokens.textPrimary.name(), selected.name(QColor::HexArgb),
                                 color.name(), tokens.primary.name()));
    return chip;
}

// The model is filtered only when the sets differ from its own, which avoids a needless reset of
// the view. The heading comes second, since rowCount reflects the new filter only after setFilter.
// With 40 of 500 entries matching, the text receives 40 as "filtered" and 500 as "total".
void ImportedLogsListWidget::refresh() {
    if (m_levels != m_model->levels() || m_categories != m_model->categories()) {
        m_model->setFilter(m_levels, m_categories);
    }
    m_heading->setText(tovrin::tr(QStringLiteral("diagnosticLogs.analytics.logEntries"),
                                  {{QStringLiteral("filtered"), QString::number(m_model->rowCount())},
                                   {QStringLiteral("total"), QString::number(m_model->total())}}));
}

} // namespace tovrin
