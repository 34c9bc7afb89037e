#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// What of a user's text is stored and shown. Control characters (C0, DEL, C1) and the bidirectional
// embedding, override and isolate characters (U+202A–U+202E, U+2066–U+2069) never are: pasted into a
// name they break it over lines, colour a terminal, or show it reversed. The left-to-right and
// right-to-left marks (U+200E, U+200F) stay: they only settle the direction of neutral characters
// around them and are how mixed-script names are written correctly.
// Every input of names, titles, keys, values, tags and descriptions goes through here, and so does
// every display of stored ones, which may have been written before or by a peer.
class TextSanitizer {
public:
    TextSanitizer() = delete;

    // Names, titles, keys, values and tags: one line. A line break (LF, CR, CR LF, NEL, U+2028, U+2029)
    // or a tab becomes a blank; every other such character goes.
    static QString singleLine(const QString& text);
    static std::optional<QString> singleLine(const std::optional<QString>& text);
    // Descriptions and remarks: line breaks stay, as LF; every other such character goes, tabs too.
    static QString multiLine(const QString& text);
    static std::optional<QString> multiLine(const std::optional<QString>& text);
    // Each tag as one line; tags left empty and repeats of an earlier tag go.
    static QStringList tags(const QStringList& tags);
};

} // namespace tovrin
