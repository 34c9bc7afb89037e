#pragma once

#include "core/shared/logger/log_category.h"
#include "core/shared/logger/log_entry.h"
#include "core/shared/logger/log_level.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

class QHBoxLayout;
class QLabel;
class QListView;
class QPushButton;
class QScrollArea;

namespace tovrin {

class IsolateRunnerInterface;

// Each entry's level and category in a byte, and both in order of first appearance: all the chips and
// the filter need, so a filter never walks the entries themselves.
struct LogEntryKeys {
    QList<LogLevel> levels;
    QList<LogCategory> categories;
    QList<quint8> levelOf;
    QList<quint8> categoryOf;

    static LogEntryKeys of(const QList<LogEntry>& entries);
};

// The entries that pass the filters, in their given order. Rows are painted only as they scroll into
// view; without a filter no index is kept at all, and a filter reads only the entries' keys.
class LogEntriesModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LogEntriesModel(QList<LogEntry> entries, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const LogEntry& entryAt(int row) const;
    qsizetype total() const { return m_entries.size(); }
    const QList<LogEntry>& entries() const { return m_entries; }
    const QSet<LogLevel>& levels() const { return m_levels; }
    const QSet<LogCategory>& categories() const { return m_categories; }
    // The keys of the same entries; a filter set before them is applied again with them.
    void setKeys(LogEntryKeys keys);
    const LogEntryKeys& keys() const { return m_keys; }
    bool hasKeys() const { return m_keys.levelOf.size() == m_entries.size(); }
    void setFilter(const QSet<LogLevel>& levels, const QSet<LogCategory>& categories);

private:
    // Never changed after construction and only read (through const access), so the list stays shared
    // with the state it came from and with the worker that reads its keys.
    const QList<LogEntry> m_entries;
    LogEntryKeys m_keys;
    bool m_filtered = false;
    QList<int> m_shown;
    QSet<LogLevel> m_levels;
    QSet<LogCategory> m_categories;
};

// The analysed entries with level and category filter chips and the shown/total heading. From
// kBackgroundKeysFrom entries on, and given a runner, the entries' keys are read on the background
// worker: the list and its heading show at once, the chips when the keys arrive.
class ImportedLogsListWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kBackgroundKeysFrom = 5000;

    explicit ImportedLogsListWidget(QList<LogEntry> entries, QWidget* parent = nullptr);
    ImportedLogsListWidget(QList<LogEntry> entries, std::shared_ptr<IsolateRunnerInterface> runner,
                           QWidget* parent = nullptr);

    QLabel* heading() const { return m_heading; }
    QList<QPushButton*> levelChips() const { return m_levelChips; }
    QList<QPushButton*> categoryChips() const { return m_categoryChips; }
    // The 8-pixel gap between the two groups of chips; null unless both groups exist.
    QWidget* chipGap() const { return m_gap; }
    QListView* list() const { return m_list; }
    LogEntriesModel* model() const { return m_model; }
    const QSet<LogLevel>& selectedLevels() const { return m_levels; }
    const QSet<LogCategory>& selectedCategories() const { return m_categories; }

private:
    QCoro::Task<void> readKeys(std::shared_ptr<IsolateRunnerInterface> runner);
    void applyKeys(LogEntryKeys keys);
    QPushButton* makeChip(const QString& objectName, const QString& label, const QColor& color);
    void refresh();

    LogEntriesModel* m_model;
    QLabel* m_heading;
    QScrollArea* m_chipArea;
    QHBoxLayout* m_chipRow;
    QList<QPushButton*> m_levelChips;
    QList<QPushButton*> m_categoryChips;
    QWidget* m_gap = nullptr;
    QListView* m_list;
    QSet<LogLevel> m_levels;
    QSet<LogCategory> m_categories;
};

} // namespace tovrin
