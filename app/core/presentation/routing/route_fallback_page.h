#pragma once

#include <QWidget>

class QLabel;

namespace tovrin {

class BaseAppBar;
class SvgIconButton;

// The page a route shows when it cannot show its screen: an app bar with the way back, the reason in
// plain words and the path that was asked for, so the user is never left on a dead end.
class RouteFallbackPage final : public QWidget {
    Q_OBJECT
public:
    explicit RouteFallbackPage(const QString& text, const QString& path = QString(), QWidget* parent = nullptr);

    QString text() const;
    QString path() const { return m_path; }
    QLabel* label() const { return m_label; }
    QLabel* pathLabel() const { return m_pathLabel; }
    BaseAppBar* appBar() const { return m_appBar; }
    SvgIconButton* backButton() const { return m_backButton; }

    // The router hides the back button while the page is the only one: there is nowhere to go back to.
    void setBackVisible(bool visible);

Q_SIGNALS:
    void backRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_path;
    BaseAppBar* m_appBar = nullptr;
    SvgIconButton* m_backButton = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_pathLabel = nullptr;
};

} // namespace tovrin
