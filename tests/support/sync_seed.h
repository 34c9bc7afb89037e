#pragma once

#include "core/util/date_time.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

// Data folders of devices that sync a project, written before their programs start, through the
// product's own stores: the device id and the owner in the preference file where the program reads
// them, the pins and the baseline through the pinned-device store, the pair key through the sealed key
// store (under the folder's "keys"), and the project, its nodes and their edits through the template
// and equipment-tree data layers, which make the change records as the program makes them. Free of
// GoogleTest; every failure throws with what failed.

namespace tovrin::test {

// What two devices of one owner share before they first sync: the owner, the project, its main node.
struct SyncSeedProject {
    QString ownerId;
    QString projectId;
    QString projectName;
    QString mainNodeId;
};

// One device's data folder, open for seeding (its program must not run meanwhile). The folder's paths
// are the program's own for `--data-dir <dataDir>`.
class SyncSeedFolder {
public:
    SyncSeedFolder(QString dataDir, QString deviceId, SyncSeedProject project);
    ~SyncSeedFolder();
    SyncSeedFolder(const SyncSeedFolder&) = delete;
    SyncSeedFolder& operator=(const SyncSeedFolder&) = delete;

    // Moves the clock the records are made by (a device that made them earlier); the clock never goes
    // back, so a later, smaller offset takes effect once real time has caught up.
    void setClockOffset(std::chrono::milliseconds offset);

    // The device id and the owner user in the preferences.
    void writeIdentity();
    // The owner's users row, the project and its main node (with their change records), made now by
    // the seeding clock.
    void createOwnerAndProject();
    // The project and its main node alone, for a further project of a device whose owner is stored.
    void createProject();
    // A node under the main node, as the tree's "add" makes it (node, relation, their change records).
    void addNode(const QString& nodeId, const QString& name);
    // `count` nodes named "<prefix> <n>" under the main node; their ids.
    QStringList addNodes(int count, const QString& prefix);
    // A media entry named "Photos" on the node holding one photo: the bytes as "<imageId>.jpg" in the
    // folder's images folder, the rows and their change records as the node's photo screen saves them.
    void addImage(const QString& nodeId, const QString& imageId, const QByteArray& bytes);
    // Renames a node as the node editor does, recording the change.
    void renameNode(const QString& nodeId, const QString& newName);
    // A photo group named `name` on the node, one image per content, as the node's media section adds
    // picked photos: each content is written to a file outside the storage folder, copied into the
    // images folder under a fresh name as the picker copies, and the group, its images and their links
    // are stored with their change records. The image ids, in content order.
    QStringList addPhotos(const QString& nodeId, const QString& name, const QList<QByteArray>& contents);
    // This device's pin for the project: the peer.
    void pinPeer(const QString& peerId);
    // The pair key shared with the peer for the project.
    void storePairKey(const QString& peerId, const QByteArray& key);
    // The project's sync baseline, as a join leaves it: records after it are due to every peer.
    void setProjectBaseline(const DateTime& at);
    // Closes the database and the preferences (also done by the destructor).
    void close();

    QString databasePath() const;
    QString preferencesPath() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

// Copies a database file just closed, with what SQLite keeps beside it, over `to` (whatever SQLite kept
// beside `to` goes); false when a copy failed.
bool copyClosedDatabase(const QString& from, const QString& to);

// The first column of the first row `sql` gives (its texts bound in order), read from the database file
// beside a running program and without writing to it; none when there is no row or the file cannot be
// read at the moment.
std::optional<QString> readStoredText(const QString& databasePath, const char* sql, const QStringList& binds = {});

// Every row of every table of the database file beside a running program, as text (a row per line, the
// tables in name order, each table's rows sorted), read without writing to it; none when the file cannot
// be read at the moment. Two reads are equal when no row was added, removed or changed between them.
// Columns named in `leaveOut` ("table.column") are not read (times a program rewrites on its own).
std::optional<QString> readStoredRows(const QString& databasePath, const QStringList& leaveOut = {});

// The folder the program keeps its sealing key in, for the data folder `dataDir`.
QString syncKeyFolderOf(const QString& dataDir);

} // namespace tovrin::test
