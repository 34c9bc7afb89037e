#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

class QVariantAnimation;

namespace tovrin {

// A round, borderless icon button for the viewer's dark overlay: an SVG icon (or a drawn close cross)
// in one colour over an optional round fill, and a spinner in place of the icon while busy.
class ImageViewerIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { svg, close };

    ImageViewerIconButton(const QString& objectName, int diameter, QWidget* parent = nullptr);

    void setIconAsset(const QString& assetPath, int iconSize);
    void setCloseGlyph(int iconSize);
    void setColors(const QColor& foreground, const QColor& fill, const QColor& hoverFill);

    // Shows the spinner instead of the icon and refuses clicks.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void paintCross(QPainter& painter, const QRectF& box) const;
    void paintSpinner(QPainter& painter, const QRectF& box) const;

    int m_diameter;
    Glyph m_glyph = Glyph::svg;
    QString m_assetPath;
    int m_iconSize = 20;
    QColor m_foreground = Qt::white;
    QColor m_fill = Qt::transparent;
    QColor m_hoverFill = QColor(255, 255, 255, 31);
    bool m_hovered = false;
    bool m_busy = false;
    qreal m_spinnerAngle = 0;
    QVariantAnimation* m_spinner = nullptr;
};

} // namespace tovrin
