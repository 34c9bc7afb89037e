#pragma once

#include <QColor>
#include <QWidget>

namespace tovrin {

// A folder drawn as an outline in the given colour, for places where no icon file names a folder.
class FolderOutlineIcon final : public QWidget {
    Q_OBJECT
public:
    FolderOutlineIcon(qreal size, QColor color, QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
    QColor m_color;
};

} // namespace tovrin
