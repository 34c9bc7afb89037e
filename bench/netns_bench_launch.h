#pragma once

#include "support/netns_launch.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace tovrin::bench {

// The start of a benchmark that measures over a veth pair: outside a namespace, runs this program again
// inside one (both ends of the pair) or two (one end each, TOVRIN_NETNS_SIDE naming it) and passes on the
// exit code. With two, each side's output goes to a log in the shared folder (kSharedDirVariable); the
// `reportingSide`'s log is printed afterwards, and both when the run failed. Where no namespace can be
// made it says so and measures nothing.
inline int relaunchInNetworkNamespaces(const char* program, int argc, char** argv, bool twoNamespaces,
                                       const char* reportingSide = "lan0") {
    const test::NetnsUnshare& unshare = test::netnsUnshare();
    if (unshare.arguments.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", program, qPrintable(unshare.reason));
        return 0;
    }
    QStringList command{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i) {
        command.append(QString::fromLocal8Bit(argv[i]));
    }
    QTemporaryDir shared;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       environment.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    environment.insert(QString::fromLatin1(test::kSharedDirVariable), shared.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(unshare.arguments.first(), test::netnsLaunchArguments(twoNamespaces ? 2 : 1, shared.path(), command));
    if (!child.waitForStarted() || !child.waitForFinished(-1)) {
        std::fprintf(stderr, "%s: unshare failed: %s\n", program, qPrintable(child.errorString()));
        return 1;
    }
    const int status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
    if (twoNamespaces) {
        for (const char* side : {"lan0", "lan1"}) {
            QFile log(shared.path() + QLatin1Char('/') + QLatin1String(side) + QStringLiteral(".log"));
            if (!log.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray text = log.readAll();
            if (status == 0 && qstrcmp(side, reportingSide) == 0) {
                std::fputs(text.constData(), stdout);
            } else if (status != 0 || !text.isEmpty()) {
                // The other side only speaks when something went wrong there.
                std::fprintf(stderr, "--- %s side ---\n%s", side, text.constData());
            }
        }
    }
    return status;
}

} // namespace tovrin::bench
