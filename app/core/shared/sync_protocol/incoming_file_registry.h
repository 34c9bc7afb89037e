#pragma once

#include <QHash>
#include <QString>

namespace tovrin {

// The file ids being received right now, over every receiver of the process (the sync client, the sync
// server and project sharing): partial files are named by file id alone, so two transfers of one id must
// never write at once. An id is held by one owner (a receiver and the connection it came on) from its
// announcement until it is finished, discarded or its connection goes.
class IncomingFileRegistry {
public:
    struct Owner {
        const void* receiver = nullptr;
        QString connection;
        bool operator==(const Owner&) const = default;
    };

    // True when the id is free (it is then held by `owner`) or already held by the same owner.
    bool claim(const QString& fileId, const Owner& owner);
    // Frees the id when `owner` holds it; an id held by another owner stays.
    void release(const QString& fileId, const Owner& owner);
    // Frees every id the receiver holds for this connection.
    void releaseConnection(const void* receiver, const QString& connection);
    // Frees every id the receiver holds.
    void releaseReceiver(const void* receiver);

    bool isReceiving(const QString& fileId) const { return m_owners.contains(fileId); }
    bool isHeldBy(const QString& fileId, const Owner& owner) const;
    qsizetype size() const { return m_owners.size(); }

private:
    QHash<QString, Owner> m_owners;
};

} // namespace tovrin
