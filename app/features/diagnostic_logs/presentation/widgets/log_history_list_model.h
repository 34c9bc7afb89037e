#pragma once

#include "core/presentation/state/log_history_view_theme.h"
#include "core/shared/logger/outputs/history_log_record.h"
#include "features/diagnostic_logs/presentation/state/log_viewer_helpers.h"

#include <QAbstractListModel>
#include <QSet>

#include <deque>
#include <optional>
#include <vector>

namespace tovrin {

// The viewer's rows: a mirror of the history, the records passing the filter in display order, and the
// chip counts over all records. A new record updates all three in place; a record's lower-cased text
// form is made once, when a query first needs it.
class LogHistoryListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { RecordRole = Qt::UserRole + 1, ExpandedRole, IdentityRole };

    explicit LogHistoryListModel(LogHistoryViewTheme theme, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void resetRecords(const QList<HistoryLogRecord>& records);
    // One new record, then the oldest ones dropped so that `historySize` remain. True when it passes.
    bool appendRecord(const HistoryLogRecord& record, int historySize);

    void setFilter(const QString& query, const QSet<QString>& categories, const QSet<QString>& levels);
    void setReversed(bool reversed);
    void setAllExpanded(bool expanded);
    void expandIdentity(size_t identity);

    const HistoryLogRecord& recordAt(int row) const;
    bool isExpandedAt(int row) const;
    // The height the card delegate measured for the row's expanded card, kept with the record so that a
    // layout of the whole list measures each record's text once: -1 when not measured for this width and
    // font (the delegate's stamp).
    int measuredHeightAt(int row, int width, quint32 fontStamp) const;
    void setMeasuredHeightAt(int row, int width, quint32 fontStamp, int height) const;
    int totalCount() const { return static_cast<int>(m_all.size()); }
    int filteredCount() const { return static_cast<int>(m_filtered.size()); }
    bool isReversed() const { return m_reversed; }
    // Oldest first.
    QList<HistoryLogRecord> filteredRecords() const;
    QList<HistoryLogRecord> allRecords() const;
    const ChipMap& levelChips() const { return m_levelChips; }
    const ChipMap& categoryChips() const { return m_categoryChips; }

private:
    struct Entry {
        HistoryLogRecord record;
        size_t identity = 0;
        mutable std::optional<QString> loweredText;
        mutable int measuredWidth = -1;
        mutable quint32 measuredFontStamp = 0;
        mutable int measuredHeight = 0;
    };

    const Entry& entryAt(qint64 sequence) const { return m_all[static_cast<size_t>(sequence - m_firstSequence)]; }
    bool passes(const Entry& entry) const;
    qint64 sequenceAt(int row) const;
    void rebuildFiltered();
    void dropOldest();
    static void uncount(ChipMap& map, const QString& key);

    LogHistoryViewTheme m_theme;
    std::deque<Entry> m_all;
    qint64 m_firstSequence = 0;
    std::vector<qint64> m_filtered; // ascending sequence numbers
    QString m_loweredQuery;
    QSet<QString> m_categories;
    QSet<QString> m_levels;
    bool m_reversed = true;
    bool m_allExpanded = true;
    QSet<size_t> m_expandedIds;
    ChipMap m_levelChips;
    ChipMap m_categoryChips;
};

} // namespace tovrin
