#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

namespace tovrin {

using TrArgs = QList<QPair<QString, QString>>;

// The catalogue of user-visible texts, keyed by translation key. Texts name their arguments as
// "{name}". In echo mode (the default until a catalogue is loaded, and in tests) a lookup returns
// the key itself, followed by its arguments as "key(name: value, …)", so tests can assert keys.
class Translations {
public:
    static bool loadFile(const QString& path, QString* error = nullptr);
    static void setEntries(QHash<QString, QString> entries);
    static void setEchoMode();
    static bool isEchoMode();

    static QString lookup(const QString& key, const TrArgs& args);
};

// Looks a key up in the catalogue. A key the catalogue lacks is returned as it is. Call it as
// tovrin::tr inside QObject subclasses, whose own tr would hide it.
QString tr(const QString& key, const TrArgs& args = {});

} // namespace tovrin
