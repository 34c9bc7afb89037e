#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <vector>

class QVariantAnimation;

namespace tovrin {

// The viewer's page area: one photo per page, side by side, moved by swipes and by animated or
// instant page changes; each page zooms and pans on its own. Photos are read when their page comes
// near and let go again when it is far, so a long list does not fill the memory.
//
// pageChanged reports the page the pager settles on, as soon as it is decided (at the start of the
// slide); wheelStepped reports +1/-1 for each wheel signal over the pages and leaves the paging to
// the owner, who knows the limits.
class ImageViewerPager final : public QWidget {
    Q_OBJECT
public:
    explicit ImageViewerPager(QWidget* parent = nullptr);

    // Replaces the pages and shows the one at index, without animation or report.
    void setPaths(const QStringList& paths, int index);
    int pageCount() const { return static_cast<int>(m_pages.size()); }

    // The page settled on or being moved to, and the position shown right now (fractional while sliding).
    int currentPage() const { return m_current; }
    double position() const { return m_position; }
    bool isAnimating() const;

    // Slides to the page over 300 ms and reports it. An index outside the list does nothing.
    void animateTo(int index);
    // Shows the page at once, without a report.
    void jumpTo(int index);
    // Ends a running slide at its end.
    void finishAnimation();

    // Buttons kept over the left and right edges, vertically centred, inset by 24 on the desktop and 12
    // on a narrow window.
    void setEdgeButtons(QWidget* previous, QWidget* next);

    // Zoom of the current page: the scale it is drawn at and its limits (contain … 2.5 × cover).
    double currentScale() const;
    double currentMinScale() const;
    double currentMaxScale() const;
    // Zooms the current page in around a point, or back out to the whole photo when zoomed.
    void toggleZoomAt(const QPointF& point);
    // True when the page's photo was looked for and could not be read (a stand-in is shown).
    bool showsPlaceholder(int index) const;
    // The pages take the keyboard focus; a frame marks it unless a click put it there.
    bool showsFocusMark() const { return hasFocus() && m_focusMark; }

Q_SIGNALS:
    void pageChanged(int index);
    void wheelStepped(int step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Page {
        QString path;
        QImage image;
        bool loaded = false;
        // Relative to the scale that shows the whole photo; 1 is not zoomed.
        double zoom = 1;
        QPointF pan;
        // The whole photo scaled once to the page, for quick drawing while not zoomed.
        QPixmap fitted;
    };

    enum class Drag { none, swipe, pan };

    void settle();
    void ensureLoadedAround(double position);
    void releaseFarPages();
    Page* pageAt(int index);
    const Page* pageAt(int index) const;
    QSizeF imageSize(const Page& page) const;
    double containScale(const Page& page) const;
    double maxZoom(const Page& page) const;
    void setZoom(Page& page, double zoom, const QPointF& anchor);
    void paintPage(QPainter& painter, Page& page, const QRectF& area);
    void placeEdgeButtons();
    void slideTo(int index, bool report);
    void updateCursor();

    std::vector<Page> m_pages;
    int m_current = 0;
    double m_position = 0;
    QVariantAnimation* m_slide = nullptr;
    QPointer<QWidget> m_previousButton;
    QPointer<QWidget> m_nextButton;

    Drag m_drag = Drag::none;
    QPointF m_pressPoint;
    double m_pressPosition = 0;
    QPointF m_pressPan;
    bool m_moved = false;
    bool m_focusMark = false;
};

} // namespace tovrin
