#pragma once

#include "core/presentation/state/log_history_view_theme.h"
#include "core/shared/logger/outputs/history_log_record.h"
#include "core/util/subscription.h"
#include "features/diagnostic_logs/presentation/state/log_viewer_helpers.h"

#include <QAbstractButton>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tovrin {

class DesktopServices;
class DiagnosticLogCardDelegate;
class DiagnosticLogsPreferences;
class LogHistory;
class LogHistoryListModel;
class ProgressAnimation;
class SvgIconButton;

// An area of the filter panel that grows to its content's height when shown and shrinks to nothing
// when hidden, over 200 ms, easing in and out; hidden, it takes no space. The content keeps its full
// height meanwhile and is uncovered from the top.
class RevealSizeArea final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 200;

    RevealSizeArea(QWidget* content, QWidget* parent = nullptr);

    // Starts growing or shrinking towards the state asked for; nothing when already going there.
    void setShown(bool shown);
    bool isShown() const { return m_shown; }
    QWidget* content() const { return m_content; }
    ProgressAnimation* animation() const { return m_animation; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int contentHeight() const;
    void step();

    QWidget* m_content;
    ProgressAnimation* m_animation;
    bool m_shown = false;
};

// One filter chip: its count and label, drawn in its colour while selected.
class AccentFilterChipWidget final : public QAbstractButton {
    Q_OBJECT

public:
    AccentFilterChipWidget(ChipEntry entry, bool selected, const LogHistoryViewTheme& theme, QWidget* parent = nullptr);

    const ChipEntry& entry() const { return m_entry; }
    // count text, 4, label, and 8 + 8 of padding plus room for the border.
    int naturalWidth() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChipEntry m_entry;
    LogHistoryViewTheme m_theme;
};

// Chips filled into rows greedily: each row takes chips while their widths (plus 8 between) fit; a chip
// wider than the row stands alone. Rows stretch their chips in proportion to their widths.
class FilterChipsRowWidget final : public QWidget {
    Q_OBJECT

public:
    FilterChipsRowWidget(const QString& name, std::function<void(const QString&)> onToggle, QWidget* parent = nullptr);

    void setChips(const ChipMap& chips, const QSet<QString>& selected, const LogHistoryViewTheme& theme);
    QList<AccentFilterChipWidget*> chips() const { return m_chips; }
    // The keys of each row for a width.
    QList<QStringList> rowsFor(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    std::function<void(const QString&)> m_onToggle;
    QList<AccentFilterChipWidget*> m_chips;
};

// The record list: asks for a new layout when a card changes its size.
class LogListViewWidget final : public QListView {
    Q_OBJECT

public:
    using QListView::QListView;
    void relayoutItems() { scheduleDelayedItemsLayout(); }
};

// The live log viewer: toolbar, chip rows, search, count, and the list of log cards over the in-app
// history, following its new records.
class LogHistoryViewWidget final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kLatestSlack = 50;

    struct Dependencies {
        std::shared_ptr<LogHistory> history;
        LogHistoryViewTheme theme;
        std::shared_ptr<DiagnosticLogsPreferences> preferences;
        std::shared_ptr<DesktopServices> desktop;
    };

    explicit LogHistoryViewWidget(Dependencies dependencies, QWidget* parent = nullptr);
    ~LogHistoryViewWidget() override;

    bool isReversed() const { return m_isReversed; }
    bool isExpanded() const { return m_isExpanded; }
    bool isAutoScroll() const { return m_autoScroll; }
    bool isAtLatest() const { return m_isAtLatest; }
    const QString& searchQuery() const { return m_searchQuery; }

    LogHistoryListModel* model() const { return m_model; }
    LogListViewWidget* list() const { return m_list; }
    QLabel* countLabel() const { return m_countLabel; }
    QWidget* emptyState() const { return m_emptyState; }
    QAbstractButton* clearFiltersButton() const { return m_clearFilters; }
    SvgIconButton* jumpButton() const { return m_jumpButton; }
    SvgIconButton* toolbarButton(const QString& name) const;
    FilterChipsRowWidget* categoryChips() const { return m_categoryRow; }
    FilterChipsRowWidget* levelChips() const { return m_levelRow; }
    QLineEdit* searchField() const { return m_search; }
    RevealSizeArea* filterArea() const { return m_filterArea; }
    RevealSizeArea* searchArea() const { return m_searchArea; }
    // How many times the body was brought up to date.
    int redrawCount() const { return m_redraws; }

    void toggleSearch();
    void toggleFilters();
    void toggleExpanded();
    void toggleReverse();
    void toggleLevel(const QString& name);
    void toggleCategory(const QString& label);
    void setSearchQuery(const QString& query);
    void clearFilters();
    void setReversed(bool value);
    void setExpanded(bool value);
    void setAutoScroll(bool value);
    void onItemTap(int row);
    void copyItem(int row);
    void copyFilteredLogs();
    void copyAllLogs();
    void openSettings();
    void scrollToLatest();

Q_SIGNALS:
    // A second tap on an expanded card (besides the push of the detail route).
    void detailRequested(const HistoryLogRecord& record);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onRecord(const HistoryLogRecord& record);
    void applyFilter();
    // Brings counts, chips, toolbar and the empty state up to date, at most once per turn of the loop.
    void scheduleRefresh();
    void refresh();
    void autoScrollIfNeeded(int filtered);
    void onScroll();
    void placeJumpButton();
    void showToast(const QString& messageKey);
    void copyText(const QString& text, const QString& messageKey);

    Dependencies m_deps;
    bool m_isReversed = true;
    bool m_isExpanded = true;
    bool m_autoScroll = true;
    QString m_searchQuery;
    bool m_isAtLatest = true;
    bool m_showFilters = false;
    bool m_showSearch = false;
    int m_lastFilteredCount = 0;
    QSet<QString> m_selectedCategories;
    QSet<QString> m_selectedLevels;
    bool m_refreshPending = false;
    int m_redraws = 0;

    LogHistoryListModel* m_model = nullptr;
    DiagnosticLogCardDelegate* m_delegate = nullptr;
    LogListViewWidget* m_list = nullptr;
    RevealSizeArea* m_filterArea = nullptr;
    RevealSizeArea* m_searchArea = nullptr;
    FilterChipsRowWidget* m_categoryRow = nullptr;
    FilterChipsRowWidget* m_levelRow = nullptr;
    QLineEdit* m_search = nullptr;
    QHash<QString, SvgIconButton*> m_toolbar;
    QLabel* m_countLabel = nullptr;
    QWidget* m_emptyState = nullptr;
    QAbstractButton* m_clearFilters = nullptr;
    SvgIconButton* m_jumpButton = nullptr;
    SvgIconButton* m_jumpButtons[2] = {nullptr, nullptr};  // up, down
    SvgIconButton* m_orderButtons[2] = {nullptr, nullptr}; // up, down
    QWidget* m_listHolder = nullptr;
    Subscription m_subscription;
};

} // namespace tovrin
