#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace tovrin::test {

// A file of the given size in the folder; large sizes stay sparse, so they cost no disk.
inline QString makeSizedFile(const QString& folder, const QString& name, qint64 size) {
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    EXPECT_TRUE(file.resize(size)) << path.toStdString();
    return path;
}

} // namespace tovrin::test
