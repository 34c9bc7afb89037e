#pragma once

#include <QWidget>

class QLabel;

namespace tovrin {

class SvgIconButton;

// The timeline's title bar: a close button on the left and the parameter's name centred on one line,
// cut with an ellipsis; the right side keeps as much room as the button so the name stays centred.
class PerformanceTimelineAppBarWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    static constexpr int kCloseIconSize = 24;

    explicit PerformanceTimelineAppBarWidget(const QString& parameterName, QWidget* parent = nullptr);

    SvgIconButton* closeButton() const { return m_closeButton; }
    QLabel* titleLabel() const { return m_title; }
    const QString& parameterName() const { return m_parameterName; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    QString m_parameterName;
    SvgIconButton* m_closeButton = nullptr;
    QLabel* m_title = nullptr;
};

} // namespace tovrin
