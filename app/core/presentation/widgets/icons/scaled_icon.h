#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace tovrin {

// An SVG icon drawn to fill its square, scaled up as well as down (the shared icon view never scales
// up, and the 24-pixel icons are wanted larger here), tinted with one colour. A missing or broken
// file draws nothing.
class ScaledIcon final : public QWidget {
    Q_OBJECT
public:
    ScaledIcon(int size, QString assetPath, QColor tint, QWidget* parent = nullptr);

    const QString& assetPath() const { return m_assetPath; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
    QString m_assetPath;
    QColor m_tint;
};

} // namespace tovrin
