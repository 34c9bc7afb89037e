#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>

namespace tovrin {

enum class FormFactor { mobile, desktop };

// Desktop from a width of 600 logical pixels.
inline constexpr qreal kDesktopBreakpoint = 600;
// The widest a dialog, a bottom sheet or a toast gets.
inline constexpr qreal kOverlayMaxWidth = 480;

FormFactor formFactorForWidth(qreal width);

// The form factor of the window a widget is shown in.
class FormFactorContext {
public:
    static FormFactor formFactor(const QWidget* widget);
    static bool isDesktop(const QWidget* widget) { return formFactor(widget) == FormFactor::desktop; }
};

// Builds the mobile or the desktop body from the width available to it (not the window's width), and
// builds again when its width crosses the breakpoint.
class AppLayoutBuilder final : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(QWidget* parent)>;

    AppLayoutBuilder(Builder mobile, Builder desktop, QWidget* parent = nullptr);
    // Builds first for the given width (the width it is about to get), so a heavy body that is not in
    // use is not built only to be replaced when the layout gives the real width.
    AppLayoutBuilder(Builder mobile, Builder desktop, int initialWidth, QWidget* parent);

    FormFactor currentLayout() const { return m_current; }
    QWidget* body() const { return m_body; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild(FormFactor layout);

    Builder m_mobile;
    Builder m_desktop;
    FormFactor m_current = FormFactor::mobile;
    QWidget* m_body = nullptr;
    bool m_built = false;
};

// Centres its child and limits the child's width to the maximum.
class AppContentConstraints final : public QWidget {
    Q_OBJECT
public:
    AppContentConstraints(int maxWidth, QWidget* child, QWidget* parent = nullptr);
};

class AppOverlaySizes {
public:
    // Left and right max(40, (W − 480) / 2), top and bottom 24, for a window W wide.
    static QMargins dialogInsetPadding(const QWidget* widget);
    static QMargins dialogInsetPaddingForWidth(qreal screenWidth);
};

} // namespace tovrin
