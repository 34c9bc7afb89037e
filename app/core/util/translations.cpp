/*
 * Keeps one process-wide table of texts, looks keys up in it and fills in their arguments. Loading
 * builds a complete new table first and swaps it in only at the end, so a failed load leaves the
 * earlier texts and mode as they were. Nothing here locks the table: callers must not replace it
 * while another thread looks something up.
 */
#include "core/util/translations.h"

#include "core/util/json.h"

#include <QFile>

namespace tovrin {

namespace {

struct Catalogue {
    bool echo = true;
    QHash<QString, QString> entries;
};

Catalogue& catalogue() {
    static Catalogue instance;
    return instance;
}

} // namespace

bool Translations::loadFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error != nullptr) {
            *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        }
        return false;
    }
    try {
        const Json json = parseJson(file.readAll());
        if (!json.is_object()) {
            // Thrown only to reach the catch below, so that a wrong top-level type is reported
            // like a parse error.
            throw FormatException(QStringLiteral("The catalogue is not a JSON object"));
        }
        QHash<QString, QString> entries;
        for (const auto& [key, value] : json.items()) {
            // Other values, nested objects included, are skipped without an error; their keys then
            // show as themselves.
            if (value.is_string()) {
                entries.insert(QString::fromStdString(key), value.get<QString>());
            }
        }
        setEntries(std::move(entries));
        return true;
    } catch (const FormatException& e) {
        if (error != nullptr) {
            *error = QStringLiteral("Cannot read %1: %2").arg(path, e.message());
        }
        return false;
    }
}

void Translations::setEntries(QHash<QString, QString> entries) {
    catalogue().echo = false;
    catalogue().entries = std::move(entries);
}

void Translations::setEchoMode() {
    catalogue().echo = true;
    catalogue().entries.clear();
}

bool Translations::isEchoMode() {
    return catalogue().echo;
}

QString Translations::lookup(const QString& key, const TrArgs& args) {
    const Catalogue& current = catalogue();
    if (current.echo) {
        if (args.isEmpty()) {
            return key;
        }
        // Key "a.b" with folder "/x" and pid "7" gives "a.b(folder: /x, pid: 7)".
        QStringList parts;
        for (const auto& [name, value] : args) {
            parts << name + QStringLiteral(": ") + value;
        }
        return key + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    QString text = current.entries.value(key, key);
    // Replaces every occurrence of each placeholder; one without a matching argument stays in the
    // text.
    for (const auto& [name, value] : args) {
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    }
    return text;
}

QString tr(const QString& key, const TrArgs& args) {
    return Translations::lookup(key, args);
}

} // namespace tovrin
