#include "sharing_pair_namespace.h"
#include "support/app_process.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/sync_seed.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>

// Two real programs, each a device of its own owner, driven through their screens: A on lan0 (10.77.0.1)
// holds the project "Pump station" and opens its share dialog as the project list's Share does; the
// picture its share button hands out is caught by A's scripted desktop. B on lan1 (10.77.0.2) opens the
// QR screen as the list's "Scan QR code" does, picks that very picture (its scripted desktop answers the
// pick), reads the code from it, confirms the project it found and comes back with it. The side on lan0
// runs A and drives both; B's side only starts and stops B.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

const test::SharingPair kScreensPair("01jssc");

// One command on a connection of its own; its first answer (empty when none came).
QJsonObject screensLineAsk(const test::AppProcess& program, const QJsonObject& command) {
    const QList<QJsonObject> answers = program.command(
        command, [](const QJsonObject&) { return true; }, 10s);
    return answers.isEmpty() ? QJsonObject() : answers.first();
}

QJsonObject screensLineClick(const test::AppProcess& program, const QString& objectName) {
    return screensLineAsk(program, QJsonObject{{u"command"_s, u"click"_s}, {u"objectName"_s, objectName}});
}

// Asks what the screens show about these names, again every 100 ms, until `holds` accepts an answer or
// `limit` has passed; the last answer.
QJsonObject screensLineWidgetsUntil(const test::AppProcess& program, const QStringList& names,
                                    const std::function<bool(const QJsonObject&)>& holds,
                                    std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    QJsonObject last;
    while (true) {
        last = screensLineAsk(
            program, QJsonObject{{u"command"_s, u"widgets"_s}, {u"objectNames"_s, QJsonArray::fromStringList(names)}});
        if (holds(last) || clock.hasExpired(limit.count())) {
            return last;
        }
        test::runEventLoopUntil([] { return false; }, 100ms);
    }
}

QJsonObject screensLineWidget(const QJsonObject& answer, const QString& name) {
    return answer.value(u"widgets"_s).toObject().value(name).toObject();
}

bool screensLineShown(const QJsonObject& answer, const QString& name) {
    return screensLineWidget(answer, name).value(u"shown"_s).toInt() > 0;
}

// The shown, enabled button of that name.
bool screensLineClickable(const QJsonObject& answer, const QString& name) {
    return screensLineShown(answer, name) && screensLineWidget(answer, name).value(u"enabled"_s).toBool();
}

QString screensLineDump(const QJsonObject& answer) {
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

TOVRIN_CTEST_RESOURCE_LOCK(SharingScreensNamespaceTest, test::kMdnsInNamespacesLock);

// A's share dialog for P hands out the picture of its code; B's QR screen reads that picture with the
// decoding library, shows the project found, joins on the user's click, shows it synced and, 2 s later,
// leaves with P's id; B's project list then shows P, and B holds P's nodes.
TEST(SharingScreensNamespaceTest, BJoinsThroughItsQrScreenFromThePictureASharedOfItsCode) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        test::sharingPairRunB(260s);
        return;
    }
    const auto finish = qScopeGuard([] { test::netnsMarkReady(u"a-done"_s); });
    kScreensPair.seed();
    test::netnsMarkReady(u"seeded"_s);
    test::SharingPairDevice a(true);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(test::awaitNetnsMark(u"b-started"_s, 60s));
    const test::AppProcess b = test::SharingPair::logOf(u"b"_s);
    // Both up and on the link: each lists the other (the owner is loaded long before).
    ASSERT_TRUE(test::SharingPair::bothListed(a.app, b));
    const QString projectId = kScreensPair.projectOfA().projectId;
    const QString projectName = kScreensPair.projectOfA().projectName;
    const QString cardOfP = u"templateCard_"_s + projectId;

    // A's list shows P; B's does not yet.
    const QJsonObject listOfA = screensLineWidgetsUntil(
        a.app, {cardOfP}, [&](const QJsonObject& answer) { return screensLineShown(answer, cardOfP); }, 30s);
    ASSERT_TRUE(screensLineShown(listOfA, cardOfP))
        << screensLineDump(listOfA).toStdString() << test::SharingPair::tails();
    const QJsonObject listOfBBefore =
        screensLineAsk(b, QJsonObject{{u"command"_s, u"widgets"_s}, {u"objectNames"_s, QJsonArray{cardOfP}}});
    ASSERT_TRUE(test::sharingPairIsEvent(listOfBBefore, u"widgets"_s)) << screensLineDump(listOfBBefore).toStdString();
    EXPECT_EQ(screensLineWidget(listOfBBefore, cardOfP).value(u"count"_s).toInt(), 0);

    // A's shares land in a folder of the test's.
    const QString captures = test::netnsSharedFolder() + u"/captures-a"_s;
    ASSERT_TRUE(QDir().mkpath(captures));
    const QJsonObject capturing =
        screensLineAsk(a.app, QJsonObject{{u"command"_s, u"captureSharedFiles"_s}, {u"folder"_s, captures}});
    ASSERT_TRUE(test::sharingPairIsEvent(capturing, u"ok"_s)) << screensLineDump(capturing).toStdString();

    // A opens the share dialog for P, as its list's Share does, and the offer's picture shows.
    test::SharingPairControl dialogOfA(a.app.controlPath());
    ASSERT_TRUE(dialogOfA.send(QJsonObject{
        {u"command"_s, u"openShareDialog"_s}, {u"projectId"_s, projectId}, {u"projectName"_s, projectName}}));
    ASSERT_TRUE(dialogOfA.waitForEvent(u"opened"_s, 10s)) << test::dumpAnswers(dialogOfA.answers).toStdString();
    const QStringList shareParts{u"shareQrDialog"_s, u"shareQrCaptureArea"_s, u"shareQrCodeButton"_s};
    const QJsonObject ready = screensLineWidgetsUntil(
        a.app, shareParts,
        [](const QJsonObject& answer) {
            return screensLineShown(answer, u"shareQrCaptureArea"_s) &&
                   screensLineClickable(answer, u"shareQrCodeButton"_s);
        },
        30s);
    ASSERT_TRUE(screensLineClickable(ready, u"shareQrCodeButton"_s))
        << screensLineDump(ready).toStdString() << test::SharingPair::tails();
    EXPECT_EQ(screensLineWidget(ready, u"shareQrDialog"_s).value(u"accessibleName"_s).toString(), projectName);

    // Its share button hands out the picture, which A's scripted desktop copies for the test.
    const QJsonObject clickedShare = screensLineClick(a.app, u"shareQrCodeButton"_s);
    ASSERT_TRUE(test::sharingPairIsEvent(clickedShare, u"ok"_s)) << screensLineDump(clickedShare).toStdString();
    QString picture;
    test::runEventLoopUntil(
        [&] {
            const QJsonObject shared = screensLineAsk(a.app, QJsonObject{{u"command"_s, u"sharedFiles"_s}});
            const QJsonArray files = shared.value(u"files"_s).toArray();
            picture = files.isEmpty() ? QString() : files.first().toString();
            return !picture.isEmpty();
        },
        20s);
    ASSERT_FALSE(picture.isEmpty()) << test::SharingPair::tails();
    EXPECT_EQ(QFileInfo(picture).absolutePath(), QFileInfo(captures).absoluteFilePath());
    QFile pictureFile(picture);
    ASSERT_TRUE(pictureFile.open(QIODevice::ReadOnly)) << picture.toStdString();
    const QByteArray pictureBytes = pictureFile.readAll();
    EXPECT_TRUE(pictureBytes.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_FALSE(QImage::fromData(pictureBytes, "PNG").isNull());
    // The dialog stays open with the offer while nobody has joined.
    EXPECT_FALSE(dialogOfA.has(u"closed"_s)) << test::dumpAnswers(dialogOfA.answers).toStdString();

    // B's list's "Scan QR code" opens the QR screen.
    const qsizetype scanFrom = b.lines().size();
    const QJsonObject clickedScan = screensLineClick(b, u"scanQrFab"_s);
    ASSERT_TRUE(test::sharingPairIsEvent(clickedScan, u"ok"_s)) << screensLineDump(clickedScan).toStdString();
    const QJsonObject choices = screensLineWidgetsUntil(
        b, {u"ScanQrScreen"_s, u"scanQrFromImage"_s},
        [](const QJsonObject& answer) { return screensLineClickable(answer, u"scanQrFromImage"_s); }, 30s);
    ASSERT_TRUE(screensLineClickable(choices, u"scanQrFromImage"_s))
        << screensLineDump(choices).toStdString() << test::SharingPair::tails();
    EXPECT_EQ(choices.value(u"route"_s).toString(), u"/scan-qr"_s);
    EXPECT_TRUE(screensLineShown(choices, u"ScanQrScreen"_s));

    // The picture goes to B's pick; B reads the code in it and finds P through A.
    const QJsonObject queued =
        screensLineAsk(b, QJsonObject{{u"command"_s, u"queueImagePick"_s}, {u"path"_s, picture}});
    ASSERT_TRUE(test::sharingPairIsEvent(queued, u"ok"_s)) << screensLineDump(queued).toStdString();
    EXPECT_EQ(queued.value(u"queued"_s).toInt(), 1);
    const QJsonObject clickedImage = screensLineClick(b, u"scanQrFromImage"_s);
    ASSERT_TRUE(test::sharingPairIsEvent(clickedImage, u"ok"_s)) << screensLineDump(clickedImage).toStdString();
    const QStringList foundParts{u"FoundStepContentWidget"_s, u"foundStepProjectName"_s, u"joinProject"_s};
    const QJsonObject found = screensLineWidgetsUntil(
        b, foundParts,
        [](const QJsonObject& answer) {
            return screensLineShown(answer, u"FoundStepContentWidget"_s) &&
                   screensLineClickable(answer, u"joinProject"_s);
        },
        90s);
    ASSERT_TRUE(screensLineClickable(found, u"joinProject"_s))
        << screensLineDump(found).toStdString() << test::SharingPair::tails();
    EXPECT_EQ(screensLineWidget(found, u"foundStepProjectName"_s).value(u"text"_s).toString(), projectName);
    EXPECT_TRUE(
        b.waitFor([](const test::AppLogLine& line) { return line.message == u"Image pick answered from the queue"_s; },
                  10s, scanFrom))
        << test::SharingPair::tails();

    // The user joins: the synced step shows, and the screen leaves with P's id.
    const QJsonObject clickedJoin = screensLineClick(b, u"joinProject"_s);
    ASSERT_TRUE(test::sharingPairIsEvent(clickedJoin, u"ok"_s)) << screensLineDump(clickedJoin).toStdString();
    const auto closedLine = [](const test::AppLogLine& line) { return line.message == u"onScanQr: scanner closed"_s; };
    const QJsonObject synced = screensLineWidgetsUntil(
        b, {u"SyncedStepContentWidget"_s},
        [&](const QJsonObject& answer) {
            return screensLineShown(answer, u"SyncedStepContentWidget"_s) || answer.value(u"route"_s) != u"/scan-qr"_s;
        },
        90s);
    ASSERT_TRUE(screensLineShown(synced, u"SyncedStepContentWidget"_s))
        << screensLineDump(synced).toStdString() << test::SharingPair::tails();
    EXPECT_EQ(synced.value(u"route"_s).toString(), u"/scan-qr"_s);
    // The list logs what the screen was left with; the log reaches its file a little after the screens.
    const auto left = b.waitFor(closedLine, 15s, scanFrom);
    ASSERT_TRUE(left) << test::SharingPair::tails();
    EXPECT_EQ(test::logValue(*left, u"projectId"_s), projectId);
    EXPECT_EQ(test::logValue(*left, u"joined"_s), u"true"_s);
    // It stayed on the synced step for the 2 s the screen waits.
    const auto complete =
        b.waitFor([](const test::AppLogLine& line) { return line.message == u"Sync complete \u2014 scheduling pop"_s; },
                  10s, scanFrom);
    ASSERT_TRUE(complete) << test::SharingPair::tails();
    ASSERT_TRUE(complete->at.isValid() && left->at.isValid());
    const qint64 shownMs = complete->at.msecsTo(left->at);
    EXPECT_GE(shownMs, 1900) << shownMs;
    EXPECT_LE(shownMs, 4000) << shownMs;

    // A's dialog went once the transfer started.
    EXPECT_TRUE(dialogOfA.waitForEvent(u"closed"_s, 30s)) << test::dumpAnswers(dialogOfA.answers).toStdString();

    // B's list shows P, and B holds P with its node.
    const QJsonObject listOfB = screensLineWidgetsUntil(
        b, {cardOfP}, [&](const QJsonObject& answer) { return screensLineShown(answer, cardOfP); }, 30s);
    ASSERT_TRUE(screensLineShown(listOfB, cardOfP))
        << screensLineDump(listOfB).toStdString() << test::SharingPair::tails();
    EXPECT_EQ(screensLineWidget(listOfB, cardOfP).value(u"accessibleName"_s).toString(), projectName);
    EXPECT_NE(listOfB.value(u"route"_s).toString(), u"/scan-qr"_s);
    EXPECT_EQ(test::readStoredText(test::SharingPair::databaseOf(u"b"_s), "SELECT name FROM projects WHERE id = ?",
                                   {projectId}),
              std::optional<QString>(projectName));
    EXPECT_EQ(test::readStoredText(test::SharingPair::databaseOf(u"b"_s), "SELECT name FROM nodes WHERE id = ?",
                                   {kScreensPair.nodeOfA()}),
              std::optional<QString>(u"Pump"_s));

    EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
    EXPECT_EQ(test::readStoredText(test::SharingPair::databaseOf(u"a"_s), "PRAGMA integrity_check"),
              std::optional<QString>(u"ok"_s));
}

} // namespace
} // namespace tovrin
