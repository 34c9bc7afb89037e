/*
 * Keeps pairing keys in the preference store as sealed text and opens them again on request.
 * putKey runs the key through seal, and getKey either runs the stored text through unseal or takes
 * a plain base64 value and writes it back sealed. Both directions depend on one file key, which
 * fileKey loads on first use and then keeps in m_fileKey until the store is destroyed. Writing may
 * create that file key, while opening a sealed value must find it already there. Write and setup
 * failures surface as StateError, and stored data that cannot be used as FormatException.
 */
#include "core/infrastructure/storage/shared_prefs_sync_session_key_store.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/app/app_paths.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <span>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tovrin {

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The execute bit is what lets the owner enter the folder; without it the key file inside could
// not be opened.
constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The smart pointer frees the context on every way out, including the throws in aesGcmSeal.
CipherContext newCipherContext() {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) {
        throw StateError(QStringLiteral("Cannot create a cipher context"));
    }
    return context;
}

// Two overloads, chosen by constness: this one reads the buffer in place, while the one below goes
// through data(), which detaches first, so OpenSSL never writes into a buffer shared with another
// QByteArray.
const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned char* bytes(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

// Sizes the array first and lets the generator overwrite it in place, so the zeros are only a
// placeholder.
QByteArray randomBytes(SecureRandom& random, int length) {
    QByteArray result(length, '\0');
    random.fill(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(result.data()), result.size()));
    return result;
}

// nonce | ciphertext | tag
QByteArray aesGcmSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain, const QByteArray& aad) {
    // Both key and nonce must have the right size on entry: AES-256 reads 32 bytes from the key
    // pointer whatever the array holds. A nonce must not repeat under the same key, since that
    // breaks GCM; seal draws a new one for each call.
    const CipherContext context = newCipherContext();
    EVP_CIPHER_CTX* ctx = context.get();
    QByteArray cipher(plain.size(), '\0');
    QByteArray tag(SharedPrefsSyncSessionKeyStore::kTagLength, '\0');
    int length = 0;
    int finalLength = 0;
    // The order matters. The cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded. The update with a null output feeds the authenticated data and must come
    // before the plaintext. The tag exists only after the final step. The && chain stops at the
    // first call that fails.
    const bool sealed =
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
        EVP_EncryptUpdate(ctx, nullptr, &length, bytes(aad), static_cast<int>(aad.size())) == 1 &&
        EVP_EncryptUpdate(ctx, bytes(cipher), &length, bytes(plain), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, bytes(cipher) + length, &finalLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), bytes(tag)) == 1;
    if (!sealed) {
        throw StateError(QStringLiteral("Encrypting the sync session key failed"));
    }
    // The second update overwrites the length left by the authenticated data, so the sum counts
    // ciphertext only. GCM adds no padding: a 32-byte key gives 32 bytes here and a box of 12 + 32
    // + 16 = 60 bytes.
    cipher.resize(length + finalLength);
    return nonce + cipher + tag;
}

// Empty when the box does not open (wrong key, altered bytes or another preference key).
std::optional<QByteArray> aesGcmOpen(const QByteArray& key, const QByteArray& box, const QByteArray& aad) {
    const int nonceLength = SharedPrefsSyncSessionKeyStore::kNonceLength;
    const int tagLength = SharedPrefsSyncSessionKeyStore::kTagLength;
    // Anything under 12 + 16 = 28 bytes cannot hold a nonce and a tag, and the length passed to
    // mid below would turn negative.
    if (box.size() < nonceLength + tagLength) {
        return std::nullopt;
    }
    const QByteArray nonce = box.left(nonceLength);
    const QByteArray cipher = box.mid(nonceLength, box.size() - nonceLength - tagLength);
    QByteArray tag = box.right(tagLength);
    const CipherContext context = newCipherContext();
    EVP_CIPHER_CTX* ctx = context.get();
    QByteArray plain(cipher.size(), '\0');
    int length = 0;
    int finalLength = 0;
    // Mirrors aesGcmSeal, except that the tag goes in before the final step, because that step is
    // the one that checks it. Until it succeeds, the bytes in plain are unverified and must not be
    // used.
    const bool opened =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, nonceLength, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &length, bytes(aad), static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx, bytes(plain), &length, bytes(cipher), static_cast<int>(cipher.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagLength, bytes(tag)) == 1 &&
        EVP_DecryptFinal_ex(ctx, bytes(plain) + length, &finalLength) == 1;
    if (!opened) {
        // The update may already have written decrypted bytes, so they are wiped before the buffer
        // is released.
        OPENSSL_cleanse(plain.data(), static_cast<std::size_t>(plain.size()));
        return std::nullopt;
    }
    plain.resize(length + finalLength);
    return plain;
}

// The bytes of standard base64 with padding, or nothing for any other text. Re-encoding and comparing
// refuses what Qt's decoder would let through (missing padding, stray characters).
std::optional<QByteArray> decodeCanonicalBase64(const QString& text) {
    const QByteArray ascii = text.toLatin1();
    // toLatin1 replaces characters it cannot represent, so a changed round trip shows that the
    // text was not plain Latin-1.
    if (QString::fromLatin1(ascii) != text) {
        return std::nullopt;
    }
    auto decoded =
        QByteArray::fromBase64Encoding(ascii, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // For example "QUI" decodes to "AB", but "AB" encodes to "QUI=", so the unpadded text is
    // refused. Empty text passes and gives an empty array, which getKey checks for itself.
    if (!decoded || decoded.decoded.toBase64() != ascii) {
        return std::nullopt;
    }
    return decoded.decoded;
}

// Writes a new key file with owner-only access. The file appears complete or not at all; without
// replace, a file that appeared meanwhile is kept and false is returned.
bool writeKeyFile(const QString& path, const QByteArray& key, bool replace) {
    // QTemporaryFile creates its file with mode 0600, so the key is never readable by others.
    QTemporaryFile temp(path + QStringLiteral(".XXXXXX"));
    // The temporary file sits beside the target, which keeps the later rename within one folder.
    // That folder must already exist; fileKey calls ensureKeyFolder first.
    if (!temp.open()) {
        throw StateError(QStringLiteral("Cannot create the sync key file in %1: %2")
                             .arg(QFileInfo(path).absolutePath(), temp.errorString()));
    }
    temp.setPermissions(kOwnerOnlyFile);
    // The flush hands Qt's buffered bytes to the system; without it the fsync below would have
    // nothing of the key to push to disk.
    if (temp.write(key) != key.size() || !temp.flush()) {
        throw StateError(QStringLiteral("Cannot write the sync key file %1: %2").arg(path, temp.errorString()));
    }
#ifdef Q_OS_UNIX
    // A key lost in a crash would make every stored pairing key unreadable.
    ::fsync(temp.handle());
#endif
    // QFile's rename refuses to overwrite, so a damaged file has to go first.
    if (replace) {
        QFile::remove(path);
    }
    if (!temp.rename(path)) {
        // A file at the target means another writer got there first. The temporary file is then
        // deleted by its destructor, and the caller reads the existing key instead.
        if (QFile::exists(path)) {
            return false;
        }
        throw StateError(QStringLiteral("Cannot save the sync key file %1: %2").arg(path, temp.errorString()));
    }
    // After the rename the object stands for the final path, so leaving auto-remove on would
    // delete the new key file on return.
    temp.setAutoRemove(false);
    return true;
}

} // namespace

// Both pointers are used without a null check, so they must be set. Nothing is read from disk
// here; the file key is loaded on first need.
SharedPrefsSyncSessionKeyStore::SharedPrefsSyncSessionKeyStore(std::shared_ptr<PreferenceStore> preferences,
                                                               std::shared_ptr<SecureRandom> random, QString keyFolder)
    : m_preferences(std::move(preferences)), m_random(std::move(random)), m_keyFolder(std::move(keyFolder)),
      m_logger(AppLogger::tag(QStringLiteral("SharedPrefsSyncSessionKeyStore"))) {}

SharedPrefsSyncSessionKeyStore::~SharedPrefsSyncSessionKeyStore() {
    // fileKey hands out a reference rather than a copy for a reason: if the buffer were shared,
    // data() would detach and only the new copy would be wiped.
    if (!m_fileKey.isEmpty()) {
        OPENSSL_cleanse(m_fileKey.data(), static_cast<std::size_t>(m_fileKey.size()));
    }
}

// For project "p1" and peer "d2" this gives "sync_psk::p1::d2". The same text is bound into the
// sealed value, so changing the format would make existing entries both unfindable and unopenable.
QString SharedPrefsSyncSessionKeyStore::preferenceKey(const QString& projectId, const QString& peerId) {
    return QString::fromLatin1(kKeyPrefix) + projectId + QStringLiteral("::") + peerId;
}

QString SharedPrefsSyncSessionKeyStore::defaultKeyFolder() {
    return AppPaths::applicationSupportDir() + QStringLiteral("/keys");
}

QByteArray SharedPrefsSyncSessionKeyStore::generatePairingKey(SecureRandom& random) {
    return randomBytes(random, kPairingKeyLength);
}

QString SharedPrefsSyncSessionKeyStore::keyFilePath() const {
    return m_keyFolder + QLatin1Char('/') + QString::fromLatin1(kKeyFileName);
}

QCoro::Task<void> SharedPrefsSyncSessionKeyStore::putKey(QString projectId, QString peerId, QByteArray key) {
    const QString prefKey = preferenceKey(projectId, peerId);
    // seal runs before setString, so when it throws, the entry already stored is left as it was.
    if (!m_preferences->setString(prefKey, seal(prefKey, key))) {
        throw StateError(QStringLiteral("Could not save preference %1").arg(prefKey));
    }
    co_return;
}

QCoro::Task<std::optional<QByteArray>> SharedPrefsSyncSessionKeyStore::getKey(QString projectId, QString peerId) {
    const QString prefKey = preferenceKey(projectId, peerId);
    const std::optional<QString> stored = m_preferences->getString(prefKey);
    if (!stored) {
        co_return std::nullopt;
    }
    // A colon is not in the base64 alphabet, so a plain value can never be mistaken for a sealed
    // one.
    if (stored->startsWith(QLatin1String(kProtectedMarker))) {
        co_return unseal(prefKey, *stored);
    }
    std::optional<QByteArray> legacy = decodeCanonicalBase64(*stored);
    if (!legacy || legacy->isEmpty()) {
        throw FormatException(
            QStringLiteral("Stored sync session key %1 is neither sealed nor plain base64").arg(prefKey));
    }
    // Only the ids go to the log, never the key.
    const Json data{{"projectId", projectId}, {"peerId", peerId}};
    if (m_preferences->setString(prefKey, seal(prefKey, *legacy))) {
        m_logger->i(QStringLiteral("Sync session key moved to sealed storage"), data);
    } else {
        // The key still works for this run; the plain value is sealed again at the next read.
        m_logger->w(QStringLiteral("Sync session key could not be saved sealed"), data);
    }
    co_return legacy;
}

// May create the file key, as a new value can be sealed under a new one. A 32-byte pairing key
// makes a 60-byte box, thus 80 base64 characters and 83 with the marker.
QString SharedPrefsSyncSessionKeyStore::seal(const QString& prefKey, const QByteArray& key) {
    const QByteArray& file = fileKey(true);
    const QByteArray nonce = randomBytes(*m_random, kNonceLength);
    const QByteArray box = aesGcmSeal(file, nonce, key, prefKey.toUtf8());
    return QString::fromLatin1(kProtectedMarker) + QString::fromLatin1(box.toBase64());
}

QByteArray SharedPrefsSyncSessionKeyStore::unseal(const QString& prefKey, const QString& stored) {
    const std::optional<QByteArray> box = decodeCanonicalBase64(stored.mid(int(qstrlen(kProtectedMarker))));
    if (!box) {
        throw FormatException(QStringLiteral("Stored sync session key %1 is not valid base64").arg(prefKey));
    }
    // Passes false because a newly made file key could not open a value sealed under an earlier
    // one; a missing file is reported instead.
    std::optional<QByteArray> key = aesGcmOpen(fileKey(false), *box, prefKey.toUtf8());
    if (!key) {
        throw FormatException(QStringLiteral("Stored sync session key %1 failed authentication").arg(prefKey));
    }
    return *key;
}

// Returns the cached key, else a valid file's content, else a new key if allowed. The reference
// points at the member and is good only while the store lives.
const QByteArray& SharedPrefsSyncSessionKeyStore::fileKey(bool createIfMissing) {
    if (!m_fileKey.isEmpty()) {
        return m_fileKey;
    }
    const QString path = keyFilePath();
    bool damaged = false;
    if (QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw StateError(QStringLiteral("Cannot read the sync key file %1: %2").arg(path, file.errorString()));
        }
        QByteArray content = file.readAll();
        // Length is the only sign of damage that can be seen here: 31 bytes count as damaged,
        // while 32 wrong bytes load and show up later as failed authentication.
        if (content.size() == kFileKeyLength) {
            m_fileKey = std::move(content);
            return m_fileKey;
        }
        damaged = true;
    }
    if (!createIfMissing) {
        // Sealed values cannot be opened without their file key.
        throw FormatException(damaged ? QStringLiteral("The sync key file %1 is damaged").arg(path)
                                      : QStringLiteral("The sync key file %1 is missing").arg(path));
    }
    if (damaged) {
        // Nothing sealed under a damaged key can be opened any more; a new key at least lets new
        // pairings work.
        m_logger->w(QStringLiteral("Damaged sync key file replaced"), Json{{"path", path}});
    }
    ensureKeyFolder();
    QByteArray fresh = randomBytes(*m_random, kFileKeyLength);
    if (writeKeyFile(path, fresh, damaged)) {
        // Cached only once the file is written, so a throw from writeKeyFile leaves the cache
        // empty and nothing gets sealed under a key that was not saved.
        m_fileKey = std::move(fresh);
        return m_fileKey;
    }
    // This key lost the race and was never used. The call below passes false, so it either reads
    // the other file or throws, and cannot loop back into creating one.
    OPENSSL_cleanse(fresh.data(), static_cast<std::size_t>(fresh.size()));
    // Another store made the file first: use that one.
    return fileKey(false);
}

void SharedPrefsSyncSessionKeyStore::ensureKeyFolder() const {
    const QFileInfo folder(m_keyFolder);
    if (!folder.exists()) {
        // Makes the parents with default permissions; only the last folder gets the owner-only
        // mode. The result is not checked because mkdir fails next if a parent is missing. The
        // second existence test accepts a folder that someone else created in between.
        QDir().mkpath(folder.absolutePath());
        if (!QDir().mkdir(m_keyFolder, kOwnerOnlyFolder) && !QFileInfo::exists(m_keyFolder)) {
            throw StateError(QStringLiteral("Cannot create the sync key folder %1").arg(m_keyFolder));
        }
    }
    // Also tightens a folder that was made by hand or by an older version.
    QFile::setPermissions(m_keyFolder, kOwnerOnlyFolder);
}

} // namespace tovrin
