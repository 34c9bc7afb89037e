#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

class QVariantAnimation;

namespace tovrin {

// A round, borderless icon button for the viewer's dark overlay: an SVG icon (or a drawn close cross)
// in one colour over an optional round fill, and a spinner in place of the icon while busy. Tab reaches
// it (a ring marks the keyboard focus), Enter and Space press it, and the paging keys pass on to the
// viewer.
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
    // The ring of the keyboard focus shows.
    bool showsFocusMark() const { return hasFocus() && m_focusMark; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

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
    bool m_focusMark = false;
    qreal m_spinnerAngle = 0;
    QVariantAnimation* m_spinner = nullptr;
};

} // namespace tovrin
