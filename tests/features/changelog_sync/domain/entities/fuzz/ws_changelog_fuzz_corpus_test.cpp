/*
 * Runs the stored seeds of the sync frame fuzzer as ordinary tests. One test feeds each seed to
 * the fuzz entry, and the other parses chosen seeds to check that they still hold the kind of
 * frame their names promise.
 */
#include "core/error/exceptions.h"
#include "core/shared/sync_protocol/ws_frame.h"
#include "core/util/json.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

// Declared by hand; the C linkage must match the definition, or the linker will not find it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tovrin {
namespace {

QDir syncSeedDir() {
    // Built from the path at compile time, so the source tree must still be there when the tests
    // run.
    return QDir(QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/corpus"));
}

QByteArray syncSeed(const QString& name) {
    QFile file(syncSeedDir().filePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

TEST(WsChangelogFuzzCorpusTest, EverySeedRunsThroughTheFuzzEntry) {
    test::LogCapture logs;
    const QStringList seeds = syncSeedDir().entryList(QDir::Files, QDir::Name);
    // A missing directory yields an empty list, with which the loop would pass without testing
    // anything.
    ASSERT_GE(seeds.size(), 10);
    for (const QString& name : seeds) {
        const QByteArray bytes = syncSeed(name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                         static_cast<size_t>(bytes.size())),
                  0)
            << name.toStdString();
    }
}

TEST(WsChangelogFuzzCorpusTest, TheSeedsAreWhatTheirNamesSay) {
    const DateTime now = DateTime::utc(2026, 1, 1);
    const WsChangelogMessage batch =
        WsChangelogMessage::fromJson(QString::fromUtf8(syncSeed(QStringLiteral("batch-changelog.json"))), now);
    ASSERT_NE(batch.payload(), nullptr);
    EXPECT_EQ((*batch.payload())["changelogs"].size(), 2U);
    EXPECT_EQ(WsChangelogMessage::fromJson(QString::fromUtf8(syncSeed(QStringLiteral("sync-request-signed.json"))), now)
                  .type(),
              QStringLiteral("sync_request"));
    // The hostile seeds are each a format error, never a crash.
    for (const char* seed :
         {"nested-65.json", "bad-utf8.json", "not-json.txt", "list-payload.json", "numeric-type.json"}) {
        SCOPED_TRACE(seed);
        // If parseWsFrame gives no value, value() throws std::bad_optional_access, which is not a
        // FormatException, so a seed that is silently ignored fails too.
        EXPECT_THROW(WsChangelogMessage::fromValue(parseWsFrame(syncSeed(QString::fromLatin1(seed))).value(), now),
                     FormatException);
    }
}

} // namespace
} // namespace tovrin
