#pragma once

#include "core/util/scheduler.h"
#include "features/graph/domain/entities/search_item.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QGraphicsOpacityEffect;
class QLabel;
class QScrollArea;

namespace tovrin {

class GraphSearchFocusedFlag;
class SearchCubit;
class SearchItemTileWidget;

// The panel of search hits over the project screen's column, just above the search field: 16 from
// the sides and (bottom inset + 50) from the bottom of its parent, which it follows. It is shown only
// while the flag is set and the search has failed or holds hits; loading and an empty result show
// nothing, so it goes while a new search runs. Showing and hiding cross-fade over 200 ms; while it
// fades out it keeps what it showed. The card is white with rounded corners and a shadow, at most 365
// high: the error's message, or the hits in a list as tall as they are with an always-visible scroll
// bar. A tap on a hit goes to the tap action; Escape on a hit asks to leave the search.
class GraphSearchOverlayComponent final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSideMargin = 16;
    static constexpr int kBottomOffset = 50;
    static constexpr int kMaxHeight = 365;
    static constexpr qreal kCornerRadius = 8;
    static constexpr int kElevation = 4;
    // Room around the card for its shadow.
    static constexpr int kShadowMargin = 6;
    static constexpr std::chrono::milliseconds kFadeDuration{200};
    static constexpr std::chrono::milliseconds kFadeTick{16};
    static constexpr QRgb kErrorColor = 0xFF4B5565;
    static constexpr int kErrorPadding = 16;
    static constexpr QRgb kScrollbarColor = 0xFF4B5565;
    static constexpr int kScrollbarThickness = 4;
    static constexpr int kScrollbarRadius = 4;

    // Lives over `parent`, whose size it follows. Without a scheduler Qt's timers run the fade.
    GraphSearchOverlayComponent(std::shared_ptr<SearchCubit> searchCubit, std::shared_ptr<GraphSearchFocusedFlag> flag,
                                std::function<void(const SearchItem&)> onTap, int bottomInset,
                                std::shared_ptr<Scheduler> scheduler, QWidget* parent);

    // Whether the panel is (or is becoming) shown: the flag and the state call for it.
    bool isShowing() const { return m_showing; }
    // The panel's opacity now: 0 hidden, 1 fully shown.
    qreal opacity() const { return m_opacity; }
    // The card inside the room for its shadow, in this widget's coordinates.
    QRect cardRect() const;

    // Takes the keyboard to the first hit while the panel shows hits; false otherwise.
    bool focusFirstHit();

    // What the panel holds now (kept while it fades out).
    QList<SearchItemTileWidget*> tiles() const;
    // Null unless the panel shows an error.
    QLabel* errorLabel() const { return m_errorLabel; }
    // Null unless the panel shows hits.
    QScrollArea* scrollArea() const { return m_scroll; }

Q_SIGNALS:
    // Escape on a hit: the keyboard is done with the search.
    void leaveRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void buildContent();
    void clearContent();
    void place();
    int contentHeight() const;
    void fadeTo(qreal target);
    void onFadeTick();
    void finishFade();
    void setOpacity(qreal opacity);

    std::shared_ptr<SearchCubit> m_searchCubit;
    std::shared_ptr<GraphSearchFocusedFlag> m_flag;
    std::function<void(const SearchItem&)> m_onTap;
    int m_bottomInset = 0;
    std::shared_ptr<Scheduler> m_scheduler;

    QWidget* m_content = nullptr;
    QLabel* m_errorLabel = nullptr;
    QScrollArea* m_scroll = nullptr;
    QGraphicsOpacityEffect* m_effect = nullptr;

    bool m_showing = false;
    qreal m_opacity = 0;
    qreal m_fadeFrom = 0;
    qreal m_fadeTarget = 0;
    qint64 m_fadeElapsedMs = 0;
    qint64 m_fadeDurationMs = 0;
    Timer m_fadeTicker;
    Timer m_fadeFinisher;
};

} // namespace tovrin
