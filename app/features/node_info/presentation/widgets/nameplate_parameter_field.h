#pragma once

#include <QLineEdit>

class QGraphicsDropShadowEffect;

namespace tovrin {

// A one-line field of the nameplate table: up to 50 characters are stored (a longer text is kept and
// shows the error frame until it is shortened; the row says why), framed with corner radius 8 — the
// error colour while it shows a key error or too long a text, the accent colour while it has the focus,
// a light border with a 1-point shadow otherwise.
class NameplateParameterField final : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 50;
    static constexpr int kCornerRadius = 8;

    explicit NameplateParameterField(const QString& objectName, const QString& accessibleName,
                                     QWidget* parent = nullptr);

    bool showsError() const { return m_error; }
    bool isOverLimit() const { return m_overLimit; }
    void setShowsError(bool error);
    bool showsShadow() const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyFrame();
    void updateShadow();

    bool m_error = false;
    bool m_overLimit = false;
    QGraphicsDropShadowEffect* m_shadow = nullptr;
};

} // namespace tovrin
