#pragma once

#include "support/app_process.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/sync_seed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// Two real programs that share a project, each a device of its own owner, in two network namespaces: A
// on lan0 (10.77.0.1) holds the project "Pump station" with a node in it; B on lan1 (10.77.0.2) has an
// owner and a project of its own and has never seen A's. The side on lan0 seeds both folders, runs A and
// drives both programs; B's side only starts and stops B.

namespace tovrin::test {

class SharingPair {
public:
    // The ids of a pair: the six-character stem followed by two characters for each row, padded to
    // 26 characters.
    explicit SharingPair(const char* stem) : m_stem(QString::fromLatin1(stem)) {}

    QString id(const char* suffix) const { return (m_stem + QString::fromLatin1(suffix)).leftJustified(26, u'0'); }
    QString deviceA() const { return id("da"); }
    QString deviceB() const { return id("db"); }
    QString nodeOfA() const { return id("n1"); }
    SyncSeedProject projectOfA() const { return {id("wa"), id("pa"), QStringLiteral("Pump station"), id("ma")}; }
    // B's own owner and project: a device in use, not a blank one.
    SyncSeedProject projectOfB() const { return {id("wb"), id("pb"), QStringLiteral("Workshop"), id("mb")}; }

    static QString nameOf(bool deviceA) { return deviceA ? QStringLiteral("Station A") : QStringLiteral("Station B"); }
    static QString databaseOf(const QString& letter) {
        return netnsDeviceFolder(letter) + QStringLiteral("/velk_db.sqlite");
    }
    // The program of that folder, to read its log and send it commands (it runs on its own side).
    static AppProcess logOf(const QString& letter) {
        return AppProcess(QStringLiteral(TOVRIN_EXECUTABLE), netnsDeviceFolder(letter));
    }
    static std::string tails() {
        return (QStringLiteral("--- A ---\n") + logOf(QStringLiteral("a")).tail(60) + QStringLiteral("\n--- B ---\n") +
                logOf(QStringLiteral("b")).tail(80))
            .toStdString();
    }

    // A with its owner, the project and a node in it; B with an owner and a project of its own. Runs on
    // lan0 before either program starts.
    void seed() const {
        SyncSeedFolder a(netnsDeviceFolder(QStringLiteral("a")), deviceA(), projectOfA());
        a.writeIdentity();
        a.createOwnerAndProject();
        a.addNode(nodeOfA(), QStringLiteral("Pump"));
        a.close();
        SyncSeedFolder b(netnsDeviceFolder(QStringLiteral("b")), deviceB(), projectOfB());
        b.writeIdentity();
        b.createOwnerAndProject();
        b.close();
    }

    // Both programs up and on the link: each lists the other.
    static ::testing::AssertionResult bothListed(const AppProcess& a, const AppProcess& b) {
        using namespace std::chrono_literals;
        if (!awaitListed(a, nameOf(false), netnsAddressOf(NetnsSide::lan1), kNetnsServerPort, 60s)) {
            return ::testing::AssertionFailure() << "A never listed B\n" << tails();
        }
        if (!awaitListed(b, nameOf(true), netnsAddressOf(NetnsSide::lan0), kNetnsServerPort, 60s)) {
            return ::testing::AssertionFailure() << "B never listed A\n" << tails();
        }
        return ::testing::AssertionSuccess();
    }

private:
    QString m_stem;
};

// One of the two programs.
struct SharingPairDevice : NetnsProgramDevice {
    explicit SharingPairDevice(bool deviceA)
        : NetnsProgramDevice(QStringLiteral(TOVRIN_EXECUTABLE), deviceA ? QStringLiteral("a") : QStringLiteral("b"),
                             SharingPair::nameOf(deviceA), deviceA ? QStringLiteral("lan0") : QStringLiteral("lan1"),
                             false) {}
};

// The side on lan1: starts B once the folders are seeded and runs it until A's side is done (up to
// `aDone`), then checks that B ends cleanly with a sound database.
inline void sharingPairRunB(std::chrono::seconds aDone) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(awaitNetnsMark(QStringLiteral("seeded"), 120s));
    SharingPairDevice b(false);
    ASSERT_TRUE(b.start());
    netnsMarkReady(QStringLiteral("b-started"));
    EXPECT_TRUE(awaitNetnsMark(QStringLiteral("a-done"), aDone));
    EXPECT_EQ(b.app.quit(), std::optional<int>(0)) << b.app.tail().toStdString();
    EXPECT_EQ(readStoredText(SharingPair::databaseOf(QStringLiteral("b")), "PRAGMA integrity_check"),
              std::optional<QString>(QStringLiteral("ok")));
}

inline bool sharingPairIsEvent(const QJsonObject& answer, const QString& event) {
    return answer.value(QStringLiteral("event")).toString() == event;
}

// One connection to a program's control socket, kept open as a screen stays open: commands go out on it
// and every answer read is kept, in order.
class SharingPairControl {
public:
    explicit SharingPairControl(const QString& path) {
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] {
            m_pending += m_socket.readAll();
            qsizetype newline = 0;
            while ((newline = m_pending.indexOf('\n')) >= 0) {
                answers.append(QJsonDocument::fromJson(m_pending.left(newline)).object());
                m_pending.remove(0, newline + 1);
            }
        });
        m_socket.connectToServer(path);
    }

    bool send(const QJsonObject& command) {
        if (m_socket.state() != QLocalSocket::ConnectedState && !m_socket.waitForConnected(10000)) {
            return false;
        }
        const QByteArray line = QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n';
        const qint64 written = m_socket.write(line);
        m_socket.flush();
        return written == line.size();
    }

    // The first answer that matches, waiting with the event loop running up to `limit`.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject&)>& matches,
                                       std::chrono::milliseconds limit) {
        std::optional<QJsonObject> found;
        runEventLoopUntil(
            [&] {
                for (const QJsonObject& answer : answers) {
                    if (matches(answer)) {
                        found = answer;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }
    std::optional<QJsonObject> waitForEvent(const QString& event, std::chrono::milliseconds limit) {
        return waitFor([&event](const QJsonObject& answer) { return sharingPairIsEvent(answer, event); }, limit);
    }
    bool has(const QString& event) const {
        for (const QJsonObject& answer : answers) {
            if (sharingPairIsEvent(answer, event)) {
                return true;
            }
        }
        return false;
    }

    // The kinds a holder told, in order.
    QStringList states() const {
        QStringList kinds;
        for (const QJsonObject& answer : answers) {
            if (sharingPairIsEvent(answer, QStringLiteral("state"))) {
                kinds << answer.value(QStringLiteral("state")).toString();
            }
        }
        return kinds;
    }

    QList<QJsonObject> answers;

private:
    QLocalSocket m_socket;
    QByteArray m_pending;
};

} // namespace tovrin::test
