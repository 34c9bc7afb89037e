#pragma once

#include <QString>
#include <QTemporaryDir>

namespace tovrin::test {

// The current test's own folder; removed when the test ends. Also the application-support folder
// (AppPaths) for the duration of the test.
QString testDir();

// A fresh sub-folder of the test folder.
QString makeTestSubdir(const QString& name);

void writeTextFile(const QString& path, const QByteArray& content);
QByteArray readFileBytes(const QString& path);

} // namespace tovrin::test
