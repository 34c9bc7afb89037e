/*
 * Turns a stored file into an attachment record of an event. The file name is settled first, from
 * the params or else from the path, and a failure is returned before an id is drawn or the
 * repository is reached when no name is left. Otherwise the entity is built, its insert awaited,
 * and that same entity answered rather than a row read back.
 */
#include "features/node_info/domain/usecases/add_event_attachment.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QRegularExpression>
#include <QStringList>

namespace tovrin {

namespace {

// The last segment of a stored path that is not blank, split on both kinds of separator; empty when there
// is none.
QString lastStoredPathSegment(const QString& storedPath) {
    // Static, so the pattern is built once, on the first call; it matches a single slash or a
    // single backslash.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList segments = storedPath.split(separators);
    // Walking from the end passes over the empty piece a trailing separator leaves:
    // "docs/scan.pdf/" splits into "docs", "scan.pdf" and "", and gives "scan.pdf".
    for (auto segment = segments.crbegin(); segment != segments.crend(); ++segment) {
        if (!segment->trimmed().isEmpty()) {
            return *segment;
        }
    }
    return QString();
}

} // namespace

AddEventAttachment::AddEventAttachment(std::shared_ptr<EventRepository> repository,
                                       std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("AddEventAttachment"))) {}

QCoro::Task<FailureOr<EventAttachment>> AddEventAttachment::call(AddEventAttachmentParams params) {
    m_log->d(QStringLiteral("call: eventId=") + params.eventId + QStringLiteral(", type=") + toString(params.type) +
             QStringLiteral(", fileName=") + params.fileName);
    QString fileName = params.fileName;
    if (fileName.trimmed().isEmpty()) {
        fileName = lastStoredPathSegment(params.storedPath);
    }
    // Tested again because the path may give no name either, as with an empty path or "//".
    if (fileName.trimmed().isEmpty()) {
        m_log->w(QStringLiteral("Rejected attachment add with empty fileName"), Json{{"eventId", params.eventId}});
        co_return Left(Failure(InputValidationFailure(QStringLiteral("Attachment file name is required"))));
    }
    const QString id = m_idGenerator->generate();
    const EventAttachment attachment(id, params.eventId, params.type, params.storedPath, fileName, params.fileSize,
                                     m_clock->now());
    auto task = m_repository->addAttachment(attachment);
    const FailureOr<qint64> added = co_await std::move(task);
    // Only the row id is dropped; a failure passes through map untouched.
    co_return added.map([&attachment](qint64) { return attachment; });
}

} // namespace tovrin
