#pragma once

#include <QLineEdit>

namespace tovrin {

// A one-line field of the nameplate table: at most 50 characters (the 51st is refused as typed, no
// counter), framed with corner radius 8 — the error colour while it shows a key error, the accent
// colour while it has the focus, a light border otherwise.
class NameplateParameterField final : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 50;
    static constexpr int kCornerRadius = 8;

    explicit NameplateParameterField(const QString& objectName, const QString& accessibleName,
                                     QWidget* parent = nullptr);

    bool showsError() const { return m_error; }
    void setShowsError(bool error);

private:
    void applyFrame();

    bool m_error = false;
};

} // namespace tovrin
