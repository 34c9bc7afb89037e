#pragma once

#include "support/netns_launch.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

// What the two sides of a two-namespace benchmark share: running the event loop until something holds,
// meeting through marks (files) in the folder both sides see, the one monotonic clock both read, and the
// UDP round trip that serves as the baseline.

namespace tovrin::bench {

// Runs the event loop until `done()` holds or the limit passes; whether it held.
inline bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || std::chrono::steady_clock::now() >= deadline) {
            loop.quit();
        }
    });
    poll.start(2);
    if (!done()) {
        loop.exec();
    }
    return done();
}

inline QString sharedFile(const QString& name) {
    return qEnvironmentVariable(test::kSharedDirVariable) + QLatin1Char('/') + name;
}

// Written under another name and renamed, so the other side never reads half a mark.
inline void mark(const QString& name, const QByteArray& content = QByteArrayLiteral("1")) {
    const QString target = sharedFile(name);
    QFile file(target + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write the mark %s\n", qPrintable(target));
        return;
    }
    file.close();
    QFile::rename(file.fileName(), target);
}

inline bool isMarked(const QString& name) {
    return QFile::exists(sharedFile(name));
}

inline QByteArray markContent(const QString& name) {
    QFile file(sharedFile(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// steady_clock is one clock for every network namespace of the machine.
inline qint64 nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Seconds of one datagram from `sender` to the echo at `echo`:`port` and back; negative when none came
// back within 5 s.
inline double udpRoundTrip(QUdpSocket& sender, const QHostAddress& echo, quint16 port) {
    const QByteArray payload(64, 'x');
    std::optional<std::chrono::steady_clock::time_point> back;
    const auto connection = QObject::connect(&sender, &QUdpSocket::readyRead, [&] {
        while (sender.hasPendingDatagrams()) {
            sender.receiveDatagram();
            if (!back) {
                back = std::chrono::steady_clock::now();
            }
        }
    });
    const auto started = std::chrono::steady_clock::now();
    sender.writeDatagram(payload, echo, port);
    serveUntil([&] { return back.has_value(); }, std::chrono::seconds(5));
    QObject::disconnect(connection);
    return back ? std::chrono::duration<double>(*back - started).count() : -1;
}

} // namespace tovrin::bench
