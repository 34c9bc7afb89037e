/*
 * Keeps the log history in arrival order and shows a filtered view of it as a flat list model.
 * Records get ever-growing sequence numbers, and m_filtered stores these in ascending order, so
 * removing old records from the front of m_all leaves the remaining numbers valid. m_firstSequence
 * is the number of the front record, and sequenceAt() turns a row into a number for either display
 * direction. Appending, trimming and refiltering announce their row changes to the views, while
 * the chip counts cover the kept records whether or not they pass the filter.
 */
#include "features/diagnostic_logs/presentation/widgets/log_history_list_model.h"

#include <algorithm>

namespace tovrin {

LogHistoryListModel::LogHistoryListModel(LogHistoryViewTheme theme, QObject* parent)
    : QAbstractListModel(parent), m_theme(std::move(theme)) {}

int LogHistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : filteredCount();
}

// With 5 filtered records in reversed order, row 0 gives position 4, the newest. The row is not
// checked, so it must lie between 0 and n - 1.
qint64 LogHistoryListModel::sequenceAt(int row) const {
    const int n = filteredCount();
    return m_filtered[static_cast<size_t>(m_reversed ? n - 1 - row : row)];
}

const HistoryLogRecord& LogHistoryListModel::recordAt(int row) const {
    return entryAt(sequenceAt(row)).record;
}

int LogHistoryListModel::measuredHeightAt(int row, int width, quint32 fontStamp) const {
    const Entry& entry = entryAt(sequenceAt(row));
    // A height counts only for the exact width and font stamp it was stored with; -1 tells the
    // caller to measure again.
    return entry.measuredWidth == width && entry.measuredFontStamp == fontStamp ? entry.measuredHeight : -1;
}

void LogHistoryListModel::setMeasuredHeightAt(int row, int width, quint32 fontStamp, int height) const {
    const Entry& entry = entryAt(sequenceAt(row));
    entry.measuredWidth = width;
    entry.measuredFontStamp = fontStamp;
    entry.measuredHeight = height;
}

bool LogHistoryListModel::isExpandedAt(int row) const {
    return m_allExpanded || m_expandedIds.contains(entryAt(sequenceAt(row)).identity);
}

QVariant LogHistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= filteredCount()) {
        return {};
    }
    const Entry& entry = entryAt(sequenceAt(index.row()));
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return entry.record.key() + QStringLiteral(", ") + historyLevelName(entry.record) + QStringLiteral(", ") +
               shortLogTime(entry.record.time) + QStringLiteral(": ") + entry.record.message;
    case Qt::ToolTipRole:
        return entry.record.toText();
    case ExpandedRole:
        return isExpandedAt(index.row());
    case IdentityRole:
        return QVariant::fromValue(static_cast<qulonglong>(entry.identity));
    default:
        return {};
    }
}

bool LogHistoryListModel::passes(const Entry& entry) const {
    // Lowercasing the full text is left until a search needs it, and the result is then kept in
    // the entry for later queries.
    if (!m_loweredQuery.isEmpty() && !entry.loweredText) {
        entry.loweredText = entry.record.toText().toLower();
    }
    return logRecordPasses(entry.record, m_loweredQuery, m_categories, m_levels,
                           entry.loweredText ? &*entry.loweredText : nullptr);
}

void LogHistoryListModel::resetRecords(const QList<HistoryLogRecord>& records) {
    beginResetModel();
    // Moves past the numbers handed out so far: with first number 10 and 5 records, the next first
    // number is 15.
    m_firstSequence += static_cast<qint64>(m_all.size());
    m_all.clear();
    m_levelChips.clear();
    m_categoryChips.clear();
    for (const HistoryLogRecord& record : records) {
        m_all.push_back(Entry{record, logRecordIdentity(record), std::nullopt});
        countLevelChip(m_levelChips, record, m_theme);
        countCategoryChip(m_categoryChips, record, m_theme);
    }
    m_filtered.clear();
    for (qint64 i = 0; i < static_cast<qint64>(m_all.size()); ++i) {
        if (passes(m_all[static_cast<size_t>(i)])) {
            m_filtered.push_back(m_firstSequence + i);
        }
    }
    endResetModel();
}

// A chip whose count reaches zero is removed; an unknown key changes nothing.
void LogHistoryListModel::uncount(ChipMap& map, const QString& key) {
    for (qsizetype i = 0; i < map.size(); ++i) {
        if (map[i].label == key) {
            if (--map[i].count <= 0) {
                map.removeAt(i);
            }
            return;
        }
    }
}

// Needs a non-empty m_all. The row goes first, while m_all and m_firstSequence still match it, so
// a view that reads the row as the removal begins still finds its record.
void LogHistoryListModel::dropOldest() {
    const Entry& oldest = m_all.front();
    uncount(m_levelChips, historyLevelName(oldest.record));
    uncount(m_categoryChips, oldest.record.key());
    if (!m_filtered.empty() && m_filtered.front() == m_firstSequence) {
        const int row = m_reversed ? filteredCount() - 1 : 0;
        beginRemoveRows(QModelIndex(), row, row);
        m_filtered.erase(m_filtered.begin());
        endRemoveRows();
    }
    m_all.pop_front();
    ++m_firstSequence;
}

// Returns true only if the new record passed the filter and is still kept. It is inserted before
// the trim, so the history briefly exceeds its limit.
bool LogHistoryListModel::appendRecord(const HistoryLogRecord& record, int historySize) {
    const qint64 sequence = m_firstSequence + static_cast<qint64>(m_all.size());
    m_all.push_back(Entry{record, logRecordIdentity(record), std::nullopt});
    countLevelChip(m_levelChips, record, m_theme);
    countCategoryChip(m_categoryChips, record, m_theme);
    const bool passing = passes(m_all.back());
    if (passing) {
        const int row = m_reversed ? 0 : filteredCount();
        beginInsertRows(QModelIndex(), row, row);
        m_filtered.push_back(sequence);
        endInsertRows();
    }
    const size_t keep = static_cast<size_t>(std::max(historySize, 0));
    // A limit of zero or less keeps nothing, so one reset replaces removing rows singly.
    if (keep == 0 && !m_all.empty()) {
        resetRecords({});
        return false;
    }
    while (m_all.size() > keep) {
        dropOldest();
    }
    return passing && !m_filtered.empty() && m_filtered.back() == sequence;
}

// Only m_filtered is rebuilt; the entries keep their lowercased text and measured heights.
void LogHistoryListModel::rebuildFiltered() {
    beginResetModel();
    m_filtered.clear();
    for (qint64 i = 0; i < static_cast<qint64>(m_all.size()); ++i) {
        if (passes(m_all[static_cast<size_t>(i)])) {
            m_filtered.push_back(m_firstSequence + i);
        }
    }
    endResetModel();
}

void LogHistoryListModel::setFilter(const QString& query, const QSet<QString>& categories,
                                    const QSet<QString>& levels) {
    m_loweredQuery = query.toLower();
    m_categories = categories;
    m_levels = levels;
    rebuildFiltered();
}

void LogHistoryListModel::setReversed(bool reversed) {
    if (reversed == m_reversed) {
        return;
    }
    beginResetModel();
    m_reversed = reversed;
    endResetModel();
}

// Single expansions in m_expandedIds are kept, so switching this off brings them back.
void LogHistoryListModel::setAllExpanded(bool expanded) {
    if (expanded == m_allExpanded) {
        return;
    }
    beginResetModel();
    m_allExpanded = expanded;
    endResetModel();
}

void LogHistoryListModel::expandIdentity(size_t identity) {
    m_expandedIds.insert(identity);
    // There is no early exit, since equal records can share an identity and then expand together.
    for (int row = 0; row < filteredCount(); ++row) {
        if (entryAt(sequenceAt(row)).identity == identity) {
            const QModelIndex changed = index(row);
            Q_EMIT dataChanged(changed, changed);
        }
    }
}

// The order is oldest first, even when the display is reversed.
QList<HistoryLogRecord> LogHistoryListModel::filteredRecords() const {
    QList<HistoryLogRecord> records;
    records.reserve(filteredCount());
    for (const qint64 sequence : m_filtered) {
        records.append(entryAt(sequence).record);
    }
    return records;
}

QList<HistoryLogRecord> LogHistoryListModel::allRecords() const {
    QList<HistoryLogRecord> records;
    records.reserve(totalCount());
    for (const Entry& entry : m_all) {
        records.append(entry.record);
    }
    return records;
}

} // namespace tovrin
