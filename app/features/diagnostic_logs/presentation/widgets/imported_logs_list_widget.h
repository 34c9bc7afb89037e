#pragma once

#include "core/shared/logger/log_category.h"
#include "core/shared/logger/log_entry.h"
#include "core/shared/logger/log_level.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QWidget>

class QLabel;
class QListView;
class QPushButton;
class QScrollArea;

namespace tovrin {

// The entries that pass the filters, in their given order. Rows are painted only as they scroll into
// view, so a list of a million entries costs one row of indices each.
class LogEntriesModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LogEntriesModel(QList<LogEntry> entries, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const LogEntry& entryAt(int row) const;
    qsizetype total() const { return m_entries.size(); }
    void setFilter(const QSet<LogLevel>& levels, const QSet<LogCategory>& categories);

private:
    QList<LogEntry> m_entries;
    QList<int> m_shown;
};

// The analysed entries with level and category filter chips and the shown/total heading.
class ImportedLogsListWidget final : public QWidget {
    Q_OBJECT
public:
    explicit ImportedLogsListWidget(QList<LogEntry> entries, QWidget* parent = nullptr);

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
    QPushButton* makeChip(const QString& objectName, const QString& label, const QColor& color);
    void refresh();

    LogEntriesModel* m_model;
    QLabel* m_heading;
    QScrollArea* m_chipArea;
    QList<QPushButton*> m_levelChips;
    QList<QPushButton*> m_categoryChips;
    QWidget* m_gap = nullptr;
    QListView* m_list;
    QSet<LogLevel> m_levels;
    QSet<LogCategory> m_categories;
};

} // namespace tovrin
