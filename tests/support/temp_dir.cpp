/*
 * Gives tests paths under the running test's folder and moves whole files to and from disk,
 * throwing when a file cannot be opened or is written short, so a missing file is not mistaken for
 * an empty one.
 */
#include "support/temp_dir.h"

#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace tovrin::test {

QString testDir() {
    return TestEnvironment::currentTestDir();
}

QString makeTestSubdir(const QString& name) {
    const QString path = testDir() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

void writeTextFile(const QString& path, const QByteArray& content) {
    // QFile::open does not create missing parent folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        throw std::runtime_error("cannot write test file " + path.toStdString());
    }
}

QByteArray readFileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read test file " + path.toStdString());
    }
    return file.readAll();
}

} // namespace tovrin::test
