#pragma once

#include <QFrame>

#include <functional>

class QLineEdit;

namespace tovrin {

class SvgIconButton;

// The bordered field in which a new parameter's name is typed, with a check icon that submits it. The
// input belongs to the tab (it keeps the text while the tab is rebuilt); the field only shows it. The
// border is the error colour while the name is in error, the accent colour otherwise. The icon takes no
// focus, so a click on it submits without first taking the focus from the input.
class PerformanceInlineParameterTextFieldWidget final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kCornerRadius = 10;

    PerformanceInlineParameterTextFieldWidget(QLineEdit* input, bool showsError, std::function<void()> onSubmit,
                                              QWidget* parent = nullptr);

    QLineEdit* input() const { return m_input; }
    SvgIconButton* submitButton() const { return m_submit; }
    bool showsError() const { return m_error; }
    void setShowsError(bool error);

private:
    QLineEdit* m_input;
    SvgIconButton* m_submit;
    bool m_error;
};

} // namespace tovrin
