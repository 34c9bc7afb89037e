#pragma once

#include <QWidget>

class QLabel;

namespace tovrin {

// The page a route shows when it cannot show its screen: one centred text and nothing else.
class RouteFallbackPage final : public QWidget {
    Q_OBJECT
public:
    explicit RouteFallbackPage(const QString& text, QWidget* parent = nullptr);

    QString text() const;
    QLabel* label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label;
};

} // namespace tovrin
