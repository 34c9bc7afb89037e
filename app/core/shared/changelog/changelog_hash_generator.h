#pragma once

#include <QCryptographicHash>
#include <QString>

namespace tovrin {

class ChangelogHashGenerator {
public:
    virtual ~ChangelogHashGenerator() = default;
    // Lower-case hexadecimal hash of the text's UTF-8 bytes.
    virtual QString hash(const QString& text) const = 0;
};

class Sha256HashGenerator final : public ChangelogHashGenerator {
public:
    QString hash(const QString& text) const override {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    }
};

} // namespace tovrin
