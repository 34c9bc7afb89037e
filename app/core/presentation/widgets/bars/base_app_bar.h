#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace tovrin {

class SvgIconButton;

// The app bar of most screens: a leading view in a box of its own width, the title after it and one
// trailing action, on a surface-coloured bar of the toolbar height. Without a leading view it shows
// the menu button (unless told not to), which asks for the navigation drawer.
class BaseAppBar : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QWidget* leading = nullptr;
        QWidget* action = nullptr;
        QWidget* title = nullptr;
        std::optional<QColor> background; // default: surface
        bool showDrawerButton = true;
        int toolbarHeight = 48;
        int leadingWidth = 100;
        std::optional<int> titleSpacing; // default 16
    };

    explicit BaseAppBar(Options options, QWidget* parent = nullptr);

    // The bar of a page opened from another: the back chevron, read out as "back", then the page's
    // title in bold, and `action` (if any) on the right. The two object names let tests find the parts.
    struct BackBar {
        BaseAppBar* bar = nullptr;
        SvgIconButton* back = nullptr;
        QLabel* title = nullptr;
    };
    static BackBar withBack(const QString& backObjectName, const QString& titleText, const QString& titleObjectName,
                            std::function<void()> onBack, QWidget* action, QWidget* parent);

    void setLeading(QWidget* leading);
    void setAction(QWidget* action);
    void setTitle(QWidget* title);

    QWidget* leading() const { return m_leading; }
    QWidget* action() const { return m_action; }
    QWidget* title() const { return m_title; }
    // The menu button, when the bar shows it.
    SvgIconButton* drawerButton() const { return m_drawerButton; }
    QColor backgroundColor() const;
    int toolbarHeight() const { return m_options.toolbarHeight; }

    QSize sizeHint() const override;

    // The default spacing between the leading box and the title.
    static constexpr int kDefaultTitleSpacing = 16;

Q_SIGNALS:
    // The menu button was pressed. When nothing is connected, the nearest ancestor with an invokable
    // openDrawer() (the page's scaffold) is asked instead.
    void drawerRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void replace(QWidget*& slot, QWidget* widget);
    void relayout();
    void requestDrawer();

    Options m_options;
    QWidget* m_leading = nullptr;
    QWidget* m_action = nullptr;
    QWidget* m_title = nullptr;
    SvgIconButton* m_drawerButton = nullptr;
    QWidget* m_leadingBox;
    QHBoxLayout* m_layout;
};

} // namespace tovrin
