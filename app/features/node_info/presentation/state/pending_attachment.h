#pragma once

#include <QString>
#include <QtGlobal>

namespace tovrin {

class WallClock;

// A photo or file picked in the event form and not yet linked to the event. While loading, `path` is the
// picked source's absolute path; once copied into storage it is the copy's path relative to the storage
// folder. Every made entry is its own object: copies of it stay the same object, a new entry with equal
// fields does not.
class PendingAttachment {
public:
    // A new entry; its id joins the clock's microseconds, "_" and a hash of the path text.
    static PendingAttachment create(const WallClock& clock, QString path, QString name, qint64 size,
                                    bool isLoading = false);

    const QString& id() const { return m_id; }
    const QString& path() const { return m_path; }
    const QString& name() const { return m_name; }
    qint64 size() const { return m_size; }
    bool isLoading() const { return m_isLoading; }

    // Whether both are copies of one made entry.
    bool isSameObject(const PendingAttachment& other) const { return m_instance == other.m_instance; }

    QString toString() const;

private:
    PendingAttachment(QString id, QString path, QString name, qint64 size, bool isLoading);

    QString m_id;
    QString m_path;
    QString m_name;
    qint64 m_size = 0;
    bool m_isLoading = false;
    quint64 m_instance = 0;
};

} // namespace tovrin
