// Pairing keys sealed at rest under a per-user file key, with the earlier plain form still readable.

#include "core/error/exceptions.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/infrastructure/storage/shared_prefs_sync_session_key_store.h"
#include "support/event_loop_helpers.h"
#include "support/fake_secure_random.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

namespace tovrin {
namespace {

const QString kKeyStoreProject = QStringLiteral("P");
const QString kKeyStorePeer = QStringLiteral("Q");

// Gives the 32 bytes 0xA0 to 0xBF. They are fixed, so a test can call this again to get the
// expected key instead of keeping a copy.
QByteArray sampleKey() {
    QByteArray key;
    for (int i = 0; i < 32; ++i) {
        key.append(static_cast<char>(0xA0 + i));
    }
    return key;
}

// Returns 0 when stat fails, so a missing file fails a comparison with 0600 or 0700 instead of
// slipping through. The mask drops the file type but keeps the setuid, setgid and sticky bits, so
// those would break the equality too.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

// Member order matters here: m_store is built by makeStore, which reads m_prefs, so m_prefs and
// m_folder must be declared before it. Stores made by one test share m_prefs but get a random
// source each, and differ otherwise only in the folder passed in.
class SharedPrefsSyncSessionKeyStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<SharedPrefsSyncSessionKeyStore> makeStore(const QString& folder) {
        return std::make_unique<SharedPrefsSyncSessionKeyStore>(m_prefs, std::make_shared<test::FakeSecureRandom>(),
                                                                folder);
    }

    // An absent entry and an empty one both come back as empty text, so this cannot tell them
    // apart.
    QString storedValue(const QString& project = kKeyStoreProject, const QString& peer = kKeyStorePeer) const {
        return m_prefs->getString(SharedPrefsSyncSessionKeyStore::preferenceKey(project, peer)).value_or(QString());
    }

    // Writes raw text underneath the store, without sealing it. ASSERT_TRUE needs a void function
    // and leaves only this helper on failure; the calling test carries on.
    void store(const QString& value, const QString& project = kKeyStoreProject, const QString& peer = kKeyStorePeer) {
        ASSERT_TRUE(m_prefs->setString(SharedPrefsSyncSessionKeyStore::preferenceKey(project, peer), value));
    }

    std::shared_ptr<InMemoryPreferenceStore> m_prefs = std::make_shared<InMemoryPreferenceStore>();
    QString m_folder = test::testDir() + QStringLiteral("/config/keys");
    std::unique_ptr<SharedPrefsSyncSessionKeyStore> m_store = makeStore(m_folder);
};

TEST_F(SharedPrefsSyncSessionKeyStoreTest, AKeyComesBackAndIsStoredSealedNeverPlain) {
    const QByteArray key = sampleKey();
    test::await(m_store->putKey(kKeyStoreProject, kKeyStorePeer, key));

    EXPECT_EQ(test::await(m_store->getKey(kKeyStoreProject, kKeyStorePeer)), key);
    const QString stored = storedValue();
    ASSERT_TRUE(stored.startsWith(QStringLiteral("v1:")));
    EXPECT_NE(stored, QString::fromLatin1(key.toBase64()));
    EXPECT_FALSE(stored.contains(QString::fromLatin1(key.toBase64())));
    // mid(3) drops the "v1:" prefix before decoding. For a 32-byte key the box is 12 + 32 + 16 =
    // 60 bytes, so sealing adds 28.
    const QByteArray box = QByteArray::fromBase64(stored.mid(3).toLatin1());
    EXPECT_EQ(box.size(), 12 + key.size() + 16);
    // Searching the decoded bytes matters because the Base64 text of a run of bytes changes with
    // its offset; the text search above could miss a key embedded in the box.
    EXPECT_FALSE(box.contains(key));
}

TEST_F(SharedPrefsSyncSessionKeyStoreTest, SealingTheSameKeyTwiceUsesFreshNonces) {
    test::await(m_store->putKey(kKeyStoreProject, kKeyStorePeer, sampleKey()));
    const QString first = storedValue();
    test::await(m_store->putKey(kKeyStoreProject, kKeyStorePeer, sampleKey()));
    // Key, project and peer are the same both times, so equal text here would mean that sealing
    // had repeated itself.
    EXPECT_NE(storedValue(), first);
    EXPECT_EQ(test::await(m_store->getKey(kKeyStoreProject, kKeyStorePeer)), sampleKey());
}

TEST_F(SharedPrefsSyncSessionKeyStoreTest, FileKeyIsOwnerOnlyInAnOwnerOnlyFolder) {
    test::await(m_store->putKey(kKeyStoreProject, kKeyStorePeer, sampleKey()));

    EXPECT_EQ(m_store->keyFilePath(), m_folder + QStringLiteral("/sync_session_keys.key"));
    // The comparison is exact, so a stricter mode such as 0400 fails as well as a looser one.
    EXPECT_EQ(modeOf(m_store->keyFilePath()), mode_t(0600));
    EXPECT_EQ(modeOf(m_folder), mode_t(0700));
    EXPECT_EQ(test::readFileBytes(m_store->keyFilePath()).size(), 32);
}

TEST_F(SharedPrefsSyncSessionKeyStoreTest, AbsentKeysAndSwappedProjectAndPeerAreNotFound) {
    EXPECT_FALSE(test::await(m_store->getKey(kKeyStoreProject, kKeyStorePeer)).has_value());
    test::await(m_store->putKey(kKeyStoreProject, kKeyStorePeer, sampleKey()));

    // The order of project and peer is part of the entry's name: P and Q give "sync_psk::P::Q",
    // and the swapped pair must not reach that entry. The answer is an empty optional, not an
    // exception.
    EXPECT_FALSE(test::await(m_store->getKey(kKeyStorePeer, kKeyStoreProject)).has_value());
    EXPECT_EQ(test::await(m_store->getKey(kKeyStoreProject, kKeyStorePeer)), sampleKey());
    EXPECT_EQ(SharedPrefsSyncSessionKeyStore::preferenceKey(kKeyStoreProject, kKeyStorePeer),
              QStringLiteral("sync_psk::P::Q"));
}

TEST_F(SharedPrefsSyncSessionKeyStoreTest, AlteredOrMovedSealedValuesFailAsFormatErrors) {
    test::await(m_store->putKey(kKeyStoreProject, kKeyStorePeer, sampleKey()));
    const QString sealed = storedValue();
    QByteArray box = QByteArray::fromBase64(sealed.mid(3).toLatin1());

    // XOR with 1 is certain to change the byte, so the altered box can never equal the sealed one.
    box[20] = static_cast<char>(box[20] ^ 0x01); // one ciphertext bit
    store(QStringLiteral("v1:") + QString::fromLatin1(box.toBase64()));
    EXPECT_THROW(test::await(m_store->getKey(kKeyStoreProject, kKeyStorePeer)), FormatException);

    // Twenty Base64 characters decode to 15 bytes, fewer than the 28 that sealing adds, so no key
    // could be left inside.
    store(QStringLiteral("v1:") + sealed.mid(3, 20)); // cut short
    EXPECT_THROW(test::await(m_store->getKey(kKeyStoreProject, kKeyStorePeer)), FormatException);

    // A sealed value is bound to its project and peer.
    store(sealed, kKeyStoreProject, QStringLiteral("R"));
    // The text stored here is the untouched first value, so the failure can come only from reading
    // it under R instead of Q.
    EXPECT_THROW(test::await(m_store->getKey(kKeyStoreProject, QStringLiteral("R"))), FormatException);
}

TEST_F(SharedPrefsSyncSessionKeyStoreTest, APlainValueOfEarlierVersionsIsReadAndWrittenBackSealed) {
    // Created before the first read, so that the lines logged while the plain value is converted
    // are captured too.
    test::LogCapture capture;
    const QByteArray key = sampleKey();
    store(QString::fromLatin1(key.toBase64()));

    EXPECT_EQ(test::await(m_store->getKey(kKeyStoreProject, kKeyStorePeer)), key);
    // No putKey has run in this test: the read itself replaced the plain text. The next read
    // therefore goes through the sealed form.
    EXPECT_TRUE(storedValue().startsWith(QStringLiteral("v1:")));
    EXPECT_EQ(test::await(m_store->getKey(kKeyStoreProject, kKeyStorePeer)), key);

    // The key appears in no log line, in any form.
    for (const LogEntry& entry : capture.entries()) {
        const QString line = toJsonText(entry.toJson());
        EXPECT_FALSE(line.contains(QString::fromLatin1(key.toBase64()))) << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromLatin1(key.toHex()))) << line.toStdString();
    }
}

TEST_F(SharedPrefsSyncSessionKeyStoreTest, AValueReadableInNeitherFormIsAFormatError) {
    // Decoding has to be strict, since QByteArray::fromBase64 skips unknown characters by default.
    // "AAE" lacks its padding, "AA-_" uses the URL alphabet, and "v1:%%%" has the prefix but no
    // decodable box. An entry that exists but is empty is an error too, unlike an absent one.
    for (const QString& value : {QStringLiteral("not base64!"), QStringLiteral("AAE"), QStringLiteral("AA-_"),
                                 QStringLiteral(""), QStringLiteral("v1:%%%")}) {
        store(value);
        EXPECT_THROW(test::await(m_store->getKey(kKeyStoreProject, kKeyStorePeer)), FormatException)
            << value.toStdString();
    }
}

TEST_F(SharedPrefsSyncSessionKeyStoreTest, StoresOverOneFolderShareTheFileKey) {
    test::await(m_store->putKey(kKeyStoreProject, kKeyStorePeer, sampleKey()));
    // A second store has nothing in memory from the first, so it can open the value only with the
    // key file in the folder.
    const auto other = makeStore(m_folder);
    EXPECT_EQ(test::await(other->getKey(kKeyStoreProject, kKeyStorePeer)), sampleKey());

    // Five bytes are accepted, so putKey does not insist on 32.
    test::await(other->putKey(kKeyStoreProject, QStringLiteral("R"), QByteArray("other")));
    EXPECT_EQ(test::await(m_store->getKey(kKeyStoreProject, QStringLiteral("R"))), QByteArray("other"));

    // Without that file key the sealed values cannot be opened.
    const auto elsewhere = makeStore(test::testDir() + QStringLiteral("/elsewhere/keys"));
    // This store shares m_prefs and does find the entry; failing to open it is reported as an
    // error, not as an absent key.
    EXPECT_THROW(test::await(elsewhere->getKey(kKeyStoreProject, kKeyStorePeer)), FormatException);
}

TEST_F(SharedPrefsSyncSessionKeyStoreTest, AFailedSaveIsReportedToTheCaller) {
    m_prefs->setFailWrites(true);
    EXPECT_THROW(test::await(m_store->putKey(kKeyStoreProject, kKeyStorePeer, sampleKey())), StateError);
}

TEST_F(SharedPrefsSyncSessionKeyStoreTest, PairingKeysAreThirtyTwoRandomBytes) {
    // The fake repeats its list, so the key starts 7, 8, 9, 7. Exactly 32 bytes may be drawn,
    // which rules out discarded or extra draws.
    test::FakeSecureRandom random({7, 8, 9});
    const QByteArray key = SharedPrefsSyncSessionKeyStore::generatePairingKey(random);
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(random.bytesDrawn(), 32);
    EXPECT_EQ(key.left(4), QByteArray("\x07\x08\x09\x07"));
}

} // namespace
} // namespace tovrin
