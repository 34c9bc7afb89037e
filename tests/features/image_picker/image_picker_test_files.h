#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace tovrin::test {

// The first bytes of a picture of the kind a name's extension says (.jpg, .jpeg, .png, .webp, any
// case); nothing for other names.
inline QByteArray pictureHeadFor(const QString& name) {
    const QString lowered = name.toLower();
    const char* format = nullptr;
    if (lowered.endsWith(QStringLiteral(".jpg")) || lowered.endsWith(QStringLiteral(".jpeg"))) {
        format = "JPEG";
    } else if (lowered.endsWith(QStringLiteral(".png"))) {
        format = "PNG";
    } else if (lowered.endsWith(QStringLiteral(".webp"))) {
        // A WebP container's header: RIFF, its length, WEBP, the first chunk's tag.
        return QByteArray("RIFF\x24\x00\x00\x00WEBPVP8 ", 16);
    } else {
        return {};
    }
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// A file of the given size in the folder: a picture's head for a picture's name, then zeros. Large
// sizes stay sparse, so they cost no disk.
inline QString makeSizedFile(const QString& folder, const QString& name, qint64 size) {
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    const QByteArray head = pictureHeadFor(name);
    EXPECT_EQ(file.write(head), head.size()) << path.toStdString();
    EXPECT_TRUE(file.resize(size)) << path.toStdString();
    return path;
}

} // namespace tovrin::test
