/*
 * Runs the stored seeds of the three fuzz entries as ordinary tests, then checks that some named
 * seeds are accepted or refused as expected. Seeds are read from directories beside this source
 * file and passed as raw bytes to the entry for their corpus. An entry aborts on a broken
 * invariant, so such a failure ends the whole test program instead of failing one expectation.
 */
#include "core/error/exceptions.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"
#include "sharing_fuzz_entries.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Built from the compile-time path of this source file, so the source tree has to be reachable at
// that path when the tests run.
QDir sharingSeedDir(const char* corpus) {
    return QDir(QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QLatin1Char('/') + QLatin1String(corpus));
}

// A seed that cannot be opened records a failure and yields empty bytes; the ASSERT form is not
// possible in a function that returns a value.
QByteArray sharingSeed(const char* corpus, const QString& name) {
    QFile file(sharingSeedDir(corpus).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

TEST(SharingFuzzCorpusTest, EverySeedRunsThroughItsEntry) {
    test::LogCapture logs;
    const struct {
        const char* corpus;
        int (*entry)(const std::uint8_t*, std::size_t);
    } entries[] = {
        {"frame_corpus", sharingFrameFuzzOne},
        {"chunk_corpus", sharingChunkFuzzOne},
        {"offer_corpus", sharingOfferFuzzOne},
    };
    for (const auto& item : entries) {
        const QStringList seeds = sharingSeedDir(item.corpus).entryList(QDir::Files, QDir::Name);
        // A missing directory lists as empty and would let the loop below pass without running
        // anything. The lower bound turns that into a failure.
        ASSERT_GE(seeds.size(), 8) << item.corpus;
        for (const QString& name : seeds) {
            const QByteArray bytes = sharingSeed(item.corpus, name);
            // An entry also returns 0 for input it refuses, so this shows that no invariant broke,
            // not that the seed was accepted.
            EXPECT_EQ(item.entry(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                 static_cast<std::size_t>(bytes.size())),
                      0)
                << item.corpus << "/" << name.toStdString();
        }
    }
}

TEST(SharingFuzzCorpusTest, TheSeedsAreWhatTheirNamesSay) {
    test::LogCapture logs;
    const DateTime now = DateTime::utc(2026, 1, 1);
    // A frame without a time takes the instant passed in.
    EXPECT_EQ(WsSyncMessage::fromJson(
                  QString::fromUtf8(sharingSeed("frame_corpus", QStringLiteral("no-timestamp.json"))), now)
                  .timestamp(),
              now);
    // Refusals of the frame reader are exceptions, unlike those of the offer reader below, which
    // returns an empty optional.
    for (const char* seed : {"list-payload.json", "numeric-type.json", "nested-200.json", "not-json.txt"}) {
        EXPECT_THROW(
            WsSyncMessage::fromJson(QString::fromUtf8(sharingSeed("frame_corpus", QString::fromLatin1(seed))), now),
            FormatException)
            << seed;
    }
    EXPECT_TRUE(QrPayload::fromQrString(QString::fromUtf8(sharingSeed("offer_corpus", QStringLiteral("offer.json")))));
    for (const char* seed : {"offer-bad-port.json", "offer-created-after-expiry.json", "offer-huge-time.json",
                             "offer-missing-pid.json", "offer-list.json"}) {
        EXPECT_FALSE(QrPayload::fromQrString(QString::fromUtf8(sharingSeed("offer_corpus", QString::fromLatin1(seed)))))
            << seed;
    }
}

} // namespace
} // namespace tovrin
