#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QMouseEvent;
class QResizeEvent;

namespace tovrin {

// What stands in for a photo whose file is missing, unreadable or outside the storage folder: a filled
// rounded box with a cross in its centre.
class MissingPhotoBox final : public QWidget {
public:
    static constexpr int kIconSize = 24;

    MissingPhotoBox(const QString& objectName, qreal cornerRadius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius;
};

// One photo of a strip or carousel: a view (the picture, or its replacement) filling the tile, and a tap
// (a left press and release inside) that runs the given action.
class PhotoTile : public QWidget {
public:
    PhotoTile(std::function<void()> onTap, QWidget* parent = nullptr);

    QWidget* view() const { return m_view; }

protected:
    // Takes the view (null removes the current one).
    void setView(QWidget* view);

    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
    QWidget* m_view = nullptr;
    bool m_pressed = false;
};

} // namespace tovrin
