#pragma once

#include <QLineEdit>
#include <QMetaObject>

#include <functional>
#include <memory>

namespace tovrin {

class GraphSearchFocusNode;
class GraphSearchTextHolder;

// The project search field of the bottom bar: one dense line with the search icon in front and the
// hint "search", outlined with rounded corners, darker while it has the focus. Every edit the user
// makes goes to the on-change action; the text and the focus live in the holders the project screen
// keeps, so a rebuilt bar shows the same text. Every change of the text counts, typed or set through
// accessibility, except the screen's own through the text holder. Enter and Escape ask the screen to
// take the keyboard on to what it shows, and a press outside the field (and outside what counts as
// part of it) takes the focus away; the down arrow asks to go on to the hits.
class GraphSearchFieldWidget final : public QLineEdit {
    Q_OBJECT
public:
    static constexpr QRgb kHintColor = 0xFFB4B6C2;
    static constexpr QRgb kBorderColor = 0xFFC0C6D1;
    static constexpr QRgb kFocusedBorderColor = 0xFF0B1031;
    static constexpr qreal kCornerRadius = 8;
    static constexpr int kHorizontalPadding = 12;
    static constexpr int kVerticalPadding = 8;
    static constexpr int kIconBox = 32;
    // Dense: a line of the 14-px base text (18 high) and the padding above and below.
    static constexpr int kHeight = 18 + 2 * kVerticalPadding;
    static constexpr qreal kIconSize = 16;
    static constexpr const char* kIconPath = "assets/icons/search.svg";

    GraphSearchFieldWidget(std::function<void(const QString&)> onChanged,
                           std::shared_ptr<GraphSearchFocusNode> focusNode,
                           std::shared_ptr<GraphSearchTextHolder> textHolder, QWidget* parent = nullptr);
    ~GraphSearchFieldWidget() override;

    const std::shared_ptr<GraphSearchFocusNode>& focusNode() const { return m_focusNode; }

Q_SIGNALS:
    // The down arrow: the keyboard asks to go on to the hits.
    void moveToResultsRequested();
    // Enter or Escape: the keyboard is done with the field.
    void leaveRequested();

public:
    // The outline's colour now.
    QColor borderColor() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void onApplicationFocusChanged(QWidget* now);
    bool isInsideField(const QPoint& globalPosition) const;
    void watchPressesOutside(bool watch);

    std::function<void(const QString&)> m_onChanged;
    std::shared_ptr<GraphSearchFocusNode> m_focusNode;
    std::shared_ptr<GraphSearchTextHolder> m_textHolder;
    QMetaObject::Connection m_focusWatch;
    bool m_watchingPresses = false;
    // The field is showing the holder's text: not the user's change.
    bool m_showingHolderText = false;
};

} // namespace tovrin
