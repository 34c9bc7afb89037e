#pragma once

#include <QObject>
#include <QString>

namespace tovrin {

// The project search field's text as the project screen keeps it across rebuilds of its bottom bar.
// The field writes what the user types here and shows what is set here.
class GraphSearchTextHolder final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString& text() const { return m_text; }
    // Emits textChanged when the text differs. Nothing once disposed.
    void setText(const QString& text);
    void clear() { setText(QString()); }

    // The screen is closing: the text stays as it is from here on.
    void dispose() { m_disposed = true; }
    bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void textChanged();

private:
    QString m_text;
    bool m_disposed = false;
};

} // namespace tovrin
