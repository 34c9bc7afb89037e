/*
 * Runs the stored fuzz seeds as an ordinary test, through the entry function the fuzzer calls, and
 * checks that two named seeds decode to the content expected of them. The second check matters
 * because the fuzz entry also returns 0 for input it cannot decode.
 */
#include "features/lan_discovery/data/mdns/dns/dns_message_codec.h"
#include "features/lan_discovery/data/mdns/dns/mdns_service_records.h"
#include "support/qstring_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tovrin {
namespace {

QDir seedCorpusDir() {
    // Located from this source file's path, so the source tree must be present where the test
    // runs.
    return QDir(QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/corpus"));
}

QByteArray seed(const QString& name) {
    QFile file(seedCorpusDir().filePath(name));
    // EXPECT does not leave the function, so an unreadable seed goes on as an empty array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

TEST(DnsFuzzCorpusTest, EverySeedRunsThroughTheFuzzEntry) {
    const QStringList seeds = seedCorpusDir().entryList(QDir::Files, QDir::Name);
    // Keeps the loop from passing without work when the folder is missing or nearly empty.
    ASSERT_GE(seeds.size(), 10);
    for (const QString& name : seeds) {
        const QByteArray bytes = seed(name);
        // An unstable re-encoding ends the whole process through abort() instead of failing this
        // expectation.
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                         static_cast<size_t>(bytes.size())),
                  0)
            << name.toStdString();
    }
}

TEST(DnsFuzzCorpusTest, TheWellFormedSeedsReallyAreWellFormed) {
    const auto announcement = DnsMessageCodec::decode(seed(QStringLiteral("full-announcement.bin")));
    ASSERT_TRUE(announcement.isRight()) << toString(announcement.left().kind).toStdString();
    const auto entries = serviceEntriesFrom(announcement.right(), velkSyncServiceType());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].port, 8765);
    EXPECT_EQ(entries[0].host.toText(), QStringLiteral("tovrin.local"));
    EXPECT_EQ(entries[0].ipv4Addresses.size(), 1);
    EXPECT_EQ(entries[0].ipv6Addresses.size(), 1);
    EXPECT_EQ(entries[0].txt.size(), 7);

    const auto query = DnsMessageCodec::decode(seed(QStringLiteral("query-qu.bin")));
    ASSERT_TRUE(query.isRight());
    EXPECT_TRUE(query.right().questions.value(0).unicastResponse);
}

} // namespace
} // namespace tovrin
