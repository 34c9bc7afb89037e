/*
 * Answers each read of pin and sync state with a fixed value and ends each write at once, so that
 * code written against a pinned-device store can run with nothing behind it. Reads and writes
 * share no state: a setter followed by its getter still gives std::nullopt, or true for the
 * auto-sync switch. The writes are coroutines with a lone co_return; a QCoro task starts running
 * when it is called, so it is already finished when the caller receives it. Only
 * getOrCreateSyncBaseline has a result that changes, because it reads the wall clock. No order of
 * calls is needed.
 */
#include "core/domain/services/sync/no_op_pinned_device_storage.h"

namespace tovrin {

// The clock must not be null: it is stored as given, and getOrCreateSyncBaseline later
// dereferences it without a check.
NoOpPinnedDeviceStorage::NoOpPinnedDeviceStorage(std::shared_ptr<WallClock> wallClock)
    : m_wallClock(std::move(wallClock)) {}

std::optional<QString> NoOpPinnedDeviceStorage::getPinnedDeviceId() const {
    return std::nullopt;
}

std::optional<QString> NoOpPinnedDeviceStorage::getPinnedDeviceIdForProject(const QString&) const {
    return std::nullopt;
}

PinnedDevicesByProject NoOpPinnedDeviceStorage::getAllPinnedDevicesByProject() const {
    return {};
}

// The co_return is what makes this a coroutine; with an empty body the function would end without
// returning its task. The id is dropped: after pinDevice("A"), getPinnedDeviceId still gives
// std::nullopt.
QCoro::Task<void> NoOpPinnedDeviceStorage::pinDevice(QString) {
    co_return;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::pinDeviceForProject(QString, QString) {
    co_return;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::unpinDevice() {
    co_return;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::unpinDeviceForProject(QString) {
    co_return;
}

// The list is ignored, empty or not: there is no global pin to hand to the projects, as
// getPinnedDeviceId has none.
QCoro::Task<void> NoOpPinnedDeviceStorage::migrateGlobalPinToPerProject(QStringList) {
    co_return;
}

// Nothing links this stream to pinDevice or unpinDevice, so a listener must not wait for a first
// event before it goes on.
Stream<std::optional<QString>> NoOpPinnedDeviceStorage::pinChanges() {
    return {};
}

std::optional<DateTime> NoOpPinnedDeviceStorage::lastPinnedAt() const {
    return std::nullopt;
}

std::optional<DateTime> NoOpPinnedDeviceStorage::lastPinnedAtForProject(const QString&) const {
    return std::nullopt;
}

std::optional<DateTime> NoOpPinnedDeviceStorage::localPinSetAt() const {
    return std::nullopt;
}

std::optional<DateTime> NoOpPinnedDeviceStorage::localPinSetAtForProject(const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::refreshPinGraceTimestamp() {
    co_return;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::refreshPinGraceTimestampForProject(QString) {
    co_return;
}

// A constant, not a stored setting: it stays true even after setAutoSyncEnabled(false) has
// completed.
bool NoOpPinnedDeviceStorage::isAutoSyncEnabled() const {
    return true;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::setAutoSyncEnabled(bool) {
    co_return;
}

std::optional<DateTime> NoOpPinnedDeviceStorage::getLastSyncedAt(const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::setLastSyncedAt(QString, DateTime) {
    co_return;
}

std::optional<DateTime> NoOpPinnedDeviceStorage::getLastUiSyncedAt(const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::setLastUiSyncedAt(QString, DateTime) {
    co_return;
}

std::optional<DateTime> NoOpPinnedDeviceStorage::getPeerLastSyncedAt(const QString&, const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::setPeerLastSyncedAt(QString, QString, DateTime) {
    co_return;
}

std::optional<DateTime> NoOpPinnedDeviceStorage::getPeerOrProjectBaseline(const QString&, const QString&) const {
    return std::nullopt;
}

// Nothing here suspends, so the time is that of the call, not of a later co_await. Both ids are
// ignored: calls at 10:00:00 and 10:00:05 for the same pair give those two times, and
// getPeerOrProjectBaseline gives std::nullopt in between.
QCoro::Task<DateTime> NoOpPinnedDeviceStorage::getOrCreateSyncBaseline(QString, QString) {
    // Not kept: the next call hands out a new now.
    co_return m_wallClock->now();
}

QCoro::Task<void> NoOpPinnedDeviceStorage::clearAllBaselinesForPeer(QString) {
    co_return;
}

// An absent count is not a count of zero: std::nullopt tells the caller that nothing is known,
// even after setOwnSyncedCount(…, 0).
std::optional<qint64> NoOpPinnedDeviceStorage::getOwnSyncedCount(const QString&, const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::setOwnSyncedCount(QString, QString, qint64) {
    co_return;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::clearOwnSyncedCount(QString, QString) {
    co_return;
}

std::optional<qint64> NoOpPinnedDeviceStorage::getSyncedPeerCount(const QString&, const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::setSyncedPeerCount(QString, QString, qint64) {
    co_return;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::clearSyncedPeerCount(QString, QString) {
    co_return;
}

// With no hash to compare against, a caller cannot recognise a repeated state through this store.
std::optional<QString> NoOpPinnedDeviceStorage::getLastAppliedHash(const QString&, const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::setLastAppliedHash(QString, QString, QString) {
    co_return;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::setInitialTransferGraceUntil(QString, QString, DateTime) {
    co_return;
}

std::optional<SyncBaselineCursor> NoOpPinnedDeviceStorage::getProjectBaselineCursor(const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::setProjectBaselineCursor(QString, SyncBaselineCursor) {
    co_return;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::clearProjectBaselineCursor(QString) {
    co_return;
}

std::optional<SyncBaselineCursor> NoOpPinnedDeviceStorage::getPeerBaselineCursor(const QString&, const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::setPeerBaselineCursor(QString, QString, SyncBaselineCursor) {
    co_return;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::clearPeerBaselineCursor(QString, QString) {
    co_return;
}

// Neither a peer cursor nor a project cursor is ever kept, so there is no lookup order to follow
// here.
std::optional<SyncBaselineCursor> NoOpPinnedDeviceStorage::getPeerOrProjectBaselineCursor(const QString&,
                                                                                          const QString&) const {
    return std::nullopt;
}

std::optional<SyncBaselineCursor> NoOpPinnedDeviceStorage::getUiBaselineCursor(const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::clearUiBaselineCursor(QString) {
    co_return;
}

std::optional<DateTime> NoOpPinnedDeviceStorage::getPeerLastContactAt(const QString&, const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::setPeerLastContactAt(QString, QString, DateTime) {
    co_return;
}

std::optional<VclockGapRecord> NoOpPinnedDeviceStorage::getVclockGap(const QString&, const QString&) const {
    return std::nullopt;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::setVclockGap(QString, QString, VclockGapRecord) {
    co_return;
}

QCoro::Task<void> NoOpPinnedDeviceStorage::clearVclockGap(QString, QString) {
    co_return;
}

} // namespace tovrin
