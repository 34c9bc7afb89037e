#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace tovrin {

// The QR picture handed to the share sheet, kept where only this user can read it: a folder of its own
// under the temporary folder (owner only, 0700) holding the PNG under a unique name (0600). The folder
// and the file go when this object goes. A fixed name in the shared temporary folder would let any
// local user read the access code.
class ShareQrImageFile {
public:
    ShareQrImageFile(const ShareQrImageFile&) = delete;
    ShareQrImageFile& operator=(const ShareQrImageFile&) = delete;
    ~ShareQrImageFile();

    // Writes the bytes; null with `error` set when the folder or the file could not be made or written.
    // `tempRoot` defaults to the system's temporary folder.
    static std::unique_ptr<ShareQrImageFile> write(const QByteArray& png, QString* error,
                                                   const QString& tempRoot = QString());

    const QString& path() const { return m_path; }
    QString folder() const;

private:
    ShareQrImageFile(std::unique_ptr<QTemporaryDir> folder, QString path);

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_path;
};

} // namespace tovrin
