#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace tovrin {

// An SVG icon in a square of the given size, scaled down to fit (never up) and tinted when a tint is
// given.
class CIcon final : public QWidget {
    Q_OBJECT
public:
    CIcon(qreal size, QString assetPath, std::optional<QColor> tint = std::nullopt, QWidget* parent = nullptr);

    qreal iconSize() const { return m_size; }
    const QString& assetPath() const { return m_assetPath; }
    const std::optional<QColor>& tint() const { return m_tint; }
    void setTint(std::optional<QColor> tint);
    void setAssetPath(QString assetPath);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
    QString m_assetPath;
    std::optional<QColor> m_tint;
};

} // namespace tovrin
