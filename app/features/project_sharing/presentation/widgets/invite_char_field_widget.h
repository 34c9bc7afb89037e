#pragma once

#include <QLineEdit>

#include <functional>

namespace tovrin {

// One cell of the invite code: a 44×56 filled, rounded field holding one letter or digit, bold and
// centred, shown in upper case. Anything else is refused. A key typed into a full cell replaces its
// character, so a code can be corrected in place.
class InviteCharFieldWidget final : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kWidth = 44;
    static constexpr int kHeight = 56;

    // `onChanged` runs after every change of the text, typed or set.
    explicit InviteCharFieldWidget(std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(const QString&)> m_onChanged;
};

} // namespace tovrin
