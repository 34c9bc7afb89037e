#pragma once

#include <QWidget>

#include <functional>

namespace tovrin {

class InviteCodeInputComponent;

// The invite code entry: a large QR-code icon, the title, the instructions and the six cells, with
// the free space above and below in the ratio 1 : 2. A complete code goes to `onSubmit`.
class JoinProjectInputWidget final : public QWidget {
    Q_OBJECT
public:
    explicit JoinProjectInputWidget(std::function<void(const QString&)> onSubmit, QWidget* parent = nullptr);

    InviteCodeInputComponent* codeInput() const { return m_codeInput; }

private:
    InviteCodeInputComponent* m_codeInput = nullptr;
};

} // namespace tovrin
