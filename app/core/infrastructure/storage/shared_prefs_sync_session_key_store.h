#pragma once

#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/secure_random.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tovrin {

// Pairing keys in the preference store under "sync_psk::<project>::<peer>", encrypted at rest.
//
// Linux offers no per-user data-protection service, so the keys are sealed with AES-256-GCM under a
// random 32-byte file key that only the user can read (mode 0600, in a folder of mode 0700). The
// stored text is "v1:" + base64(12-byte nonce | ciphertext | 16-byte tag); the preference key is the
// authenticated data, so a value moved to another project or peer does not open. Earlier versions
// stored the plain base64 of the key: such a value is still read, and written back sealed.
class SharedPrefsSyncSessionKeyStore final : public SyncSessionKeyStore {
public:
    static constexpr const char* kKeyPrefix = "sync_psk::";
    static constexpr const char* kProtectedMarker = "v1:";
    static constexpr const char* kKeyFileName = "sync_session_keys.key";
    static constexpr int kFileKeyLength = 32;
    static constexpr int kNonceLength = 12;
    static constexpr int kTagLength = 16;
    static constexpr int kPairingKeyLength = 32;

    // keyFolder holds the file key; it is created (mode 0700) when first needed.
    SharedPrefsSyncSessionKeyStore(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<SecureRandom> random,
                                   QString keyFolder);
    ~SharedPrefsSyncSessionKeyStore() override;
    SharedPrefsSyncSessionKeyStore(const SharedPrefsSyncSessionKeyStore&) = delete;
    SharedPrefsSyncSessionKeyStore& operator=(const SharedPrefsSyncSessionKeyStore&) = delete;

    // Fails with a StateError when the key could not be saved (it is still kept for this run).
    QCoro::Task<void> putKey(QString projectId, QString peerId, QByteArray key) override;
    // Fails with a FormatException when the stored value is neither sealed nor plain base64, or does
    // not open under the file key.
    QCoro::Task<std::optional<QByteArray>> getKey(QString projectId, QString peerId) override;

    static QString preferenceKey(const QString& projectId, const QString& peerId);
    // "<application-support folder>/keys".
    static QString defaultKeyFolder();
    // A fresh key for a new pairing.
    static QByteArray generatePairingKey(SecureRandom& random);

    QString keyFilePath() const;

private:
    QString seal(const QString& preferenceKey, const QByteArray& key);
    QByteArray unseal(const QString& preferenceKey, const QString& stored);
    // The file key, read from its file or, when allowed, made and saved.
    const QByteArray& fileKey(bool createIfMissing);
    void ensureKeyFolder() const;

    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<SecureRandom> m_random;
    QString m_keyFolder;
    QByteArray m_fileKey;
    std::shared_ptr<TaggedLogger> m_logger;
};

} // namespace tovrin
