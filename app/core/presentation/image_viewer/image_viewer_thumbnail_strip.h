#pragma once

#include <QHash>
#include <QImage>
#include <QStringList>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace tovrin {

// The row of thumbnails under the photos, the current one framed in the accent colour. People click a
// thumbnail to jump to it; they cannot drag or wheel the row: it scrolls only to follow the current
// photo. A row shorter than the strip is centred. Assistive technology reads it as a list of the photos,
// the shown one selected, each item pressable as a click on its thumbnail.
class ImageViewerThumbnailStrip final : public QWidget {
    Q_OBJECT
public:
    explicit ImageViewerThumbnailStrip(QWidget* parent = nullptr);

    void setPaths(const QStringList& paths);
    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }
    int count() const { return static_cast<int>(m_paths.size()); }
    // Does what a click on the thumbnail does.
    void activate(int index);

    // The scroll position, where it is heading, and how far it can go.
    double offset() const { return m_offset; }
    double targetOffset() const;
    double maxOffset() const;
    bool isLaidOut() const { return width() > 0 && isVisible(); }

    // Brings the thumbnail to the right edge at once, as soon as the strip has a width.
    void jumpToIndex(int index);
    // Scrolls (300 ms) so that the thumbnail comes into view, if it is not.
    void followIndex(int index);
    void finishAnimation();

    // The thumbnail's place in the strip's own coordinates.
    QRectF tileRect(int index) const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void thumbnailClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    const QImage& thumbnail(const QString& path);
    void setOffset(double offset);
    void applyPendingJump();
    int indexAt(const QPointF& point) const;

    QStringList m_paths;
    int m_current = 0;
    double m_offset = 0;
    std::optional<int> m_pendingJump;
    int m_pressedIndex = -1;
    QVariantAnimation* m_scroll = nullptr;
    // Decoded thumbnails by path; a null image marks a file that could not be read.
    QHash<QString, QImage> m_thumbnails;
};

} // namespace tovrin
