/*
 * Offers the template operations as asynchronous tasks over a synchronous data source. Each method
 * logs, then passes a lambda to handleRepositoryRequest, which turns the outcome into a value or a
 * failure; on the way, entities become models and results are turned back into what the domain
 * uses. Deletion has a second stage: once it has succeeded, a follow-up is posted to the event
 * loop that takes the project out of the network announcement. That follow-up owns all it needs
 * and does not depend on the repository still existing.
 */
#include "features/template/data/repositories/template_repository_impl.h"

#include "core/data/models/node_model.h"
#include "core/error/handling/repository_request_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"
#include "features/template/data/models/template_model.h"

#include <exception>

namespace tovrin {

namespace {

// Runs after the delete has been reported; its errors are only logged.
QCoro::Task<void> runDiscoveryHygiene(QString projectId,
                                      std::shared_ptr<ChangelogAnnouncementRefreshService> refreshService,
                                      std::shared_ptr<ProjectAnnouncementService> discovery,
                                      std::shared_ptr<TaggedLogger> log) {
    // Holds the exception so that it can be logged after the handler has ended. The parameters are
    // taken by value, so they live in the coroutine frame across both awaits.
    std::exception_ptr error;
    try {
        // The order counts: watching stops first, then the project leaves the announcement, and
        // only then is the announcement published again, so that it goes out without the project.
        // An exception in one step skips the ones after it.
        refreshService->removeProject(projectId);
        auto removal = discovery->removeProjectFromAnnouncement(projectId);
        co_await std::move(removal);
        auto republish = discovery->republishNow();
        co_await std::move(republish);
        log->d(QStringLiteral("Project removed from mDNS announcement after delete"), Json{{"projectId", projectId}});
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        log->e(QStringLiteral("Failed to refresh mDNS announcement after project delete"),
               Json{{"projectId", projectId}}, LogError(error));
    }
}

} // namespace

// m_hygieneLog has its own tag, which keeps the messages of the follow-up after a delete apart
// from the ordinary repository log.
TemplateRepositoryImpl::TemplateRepositoryImpl(
    std::shared_ptr<ChangelogAnnouncementRefreshService> announcementRefreshService,
    std::shared_ptr<TemplateDatasource> datasource, std::shared_ptr<ProjectAnnouncementService> announcement)
    : m_announcementRefreshService(std::move(announcementRefreshService)), m_datasource(std::move(datasource)),
      m_announcement(std::move(announcement)), m_log(AppLogger::repository()),
      m_hygieneLog(AppLogger::tag(QStringLiteral("MDNS_HYGIENE"))) {}

QCoro::Task<FailureOr<QList<TemplateEntity>>> TemplateRepositoryImpl::getTemplatesForUser(QString userId) {
    m_log->d(QStringLiteral("Getting templates for user"), Json{{"userId", userId}});
    // The lambda captures the data source itself rather than this, so the request does not rely on
    // the repository staying alive. Captures belong to the lambda object, not to the coroutine
    // frame: if a co_await is ever added to such a body, the lambda must still exist when the body
    // resumes and uses them.
    return handleRepositoryRequest<QList<TemplateEntity>>(
        [datasource = m_datasource, userId]() -> QCoro::Task<QList<TemplateEntity>> {
            QList<TemplateEntity> entities;
            for (const TemplateModel& model : datasource->getTemplatesForUser(userId)) {
                entities.append(model.toEntity());
            }
            co_return entities;
        });
}

QCoro::Task<FailureOr<bool>> TemplateRepositoryImpl::createTemplateAndFirstNode(TemplateEntity templateEntity,
                                                                                Node mainNode) {
    m_log->d(QStringLiteral("Creating template and first node"), Json{{"templateId", templateEntity.id}});
    // The value is true whenever the call returns normally; an error arrives as a failure, never
    // as false. The stored model that the data source hands back is not passed on.
    return handleRepositoryRequest<bool>([datasource = m_datasource, templateEntity, mainNode]() -> QCoro::Task<bool> {
        datasource->createTemplateWithMainNode(TemplateModel::fromRow(templateEntity), NodeModel::fromEntity(mainNode));
        co_return true;
    });
}

QCoro::Task<FailureOr<Unit>> TemplateRepositoryImpl::updateTemplate(TemplateEntity templateEntity) {
    m_log->d(QStringLiteral("Updating template"), Json{{"templateId", templateEntity.id}});
    // Passes on the template alone. A change of name belongs in renameTemplate, which takes the
    // main node along.
    return handleRepositoryRequest<Unit>([datasource = m_datasource, templateEntity]() -> QCoro::Task<Unit> {
        datasource->updateTemplate(TemplateModel::fromRow(templateEntity));
        co_return Unit{};
    });
}

QCoro::Task<FailureOr<Unit>> TemplateRepositoryImpl::updateMainNodeName(QString projectId, QString newName,
                                                                        DateTime updatedAt) {
    m_log->d(QStringLiteral("Updating main node name"), Json{{"projectId", projectId}});
    return handleRepositoryRequest<Unit>(
        [datasource = m_datasource, projectId, newName, updatedAt]() -> QCoro::Task<Unit> {
            // The data source expects the new name before the project id, the reverse of this
            // method's own parameters. Both are QString, so the compiler would not notice a swap.
            datasource->updateMainNodeName(newName, projectId, updatedAt);
            co_return Unit{};
        });
}

QCoro::Task<FailureOr<Unit>> TemplateRepositoryImpl::renameTemplate(TemplateEntity renamed, DateTime updatedAt) {
    m_log->d(QStringLiteral("Renaming template"), Json{{"templateId", renamed.id}});
    // The entity must already carry the new name, as TemplateEntity::copyWith produces it;
    // updatedAt is handed over separately.
    return handleRepositoryRequest<Unit>([datasource = m_datasource, renamed, updatedAt]() -> QCoro::Task<Unit> {
        datasource->renameTemplateWithMainNode(TemplateModel::fromRow(renamed), updatedAt);
        co_return Unit{};
    });
}

QCoro::Task<FailureOr<QString>>
TemplateRepositoryImpl::duplicateTemplateWithDependencies(TemplateEntity templateEntity) {
    m_log->d(QStringLiteral("Duplicating template with dependencies"), Json{{"templateId", templateEntity.id}});
    return handleRepositoryRequest<QString>([datasource = m_datasource, templateEntity]() -> QCoro::Task<QString> {
        co_return datasource->duplicateTemplateWithDependencies(TemplateModel::fromRow(templateEntity));
    });
}

// Unlike the other operations this is itself a coroutine, because it has to see the result before
// it can decide on the follow-up. templateId is a by-value parameter and so is still valid after
// the await.
QCoro::Task<FailureOr<Unit>> TemplateRepositoryImpl::deleteTemplateCascade(QString templateId) {
    m_log->d(QStringLiteral("Deleting template cascade"), Json{{"templateId", templateId}});
    auto task = handleRepositoryRequest<Unit>([datasource = m_datasource, templateId]() -> QCoro::Task<Unit> {
        datasource->deleteTemplateCascade(templateId);
        co_return Unit{};
    });
    // The services are taken now, so nothing of this repository is touched after the await.
    auto refreshService = m_announcementRefreshService;
    auto discovery = m_announcement;
    auto log = m_hygieneLog;
    FailureOr<Unit> result = co_await std::move(task);
    // Right is the success side. After a failed delete the project still exists, so its
    // announcement is left alone.
    if (result.isRight()) {
        scheduleDiscoveryHygiene(templateId, std::move(refreshService), std::move(discovery), std::move(log));
    }
    co_return result;
}

void TemplateRepositoryImpl::scheduleDiscoveryHygiene(
    const QString& projectId, std::shared_ptr<ChangelogAnnouncementRefreshService> refreshService,
    std::shared_ptr<ProjectAnnouncementService> discovery, std::shared_ptr<TaggedLogger> log) {
    // Posting lets deleteTemplateCascade return its result without waiting for the network work.
    // The lambda owns the id and shares ownership of the services, so they stay alive until it
    // runs.
    postToEventLoop(
        [projectId, refreshService = std::move(refreshService), discovery = std::move(discovery),
         log = std::move(log)] {
            // The lambda is not mutable, so its captures are copied into the coroutine's
            // parameters. The coroutine can therefore outlive the lambda, which is gone once the
            // posted call is done. Nobody awaits the detached task, which is why
            // runDiscoveryHygiene catches its own errors.
            detach(runDiscoveryHygiene(projectId, refreshService, discovery, log),
                   QStringLiteral("template delete discovery follow-up"));
        },
        QStringLiteral("template delete discovery follow-up"));
}

// Returns the interface type, so callers need not know the implementing class.
std::shared_ptr<TemplateRepository>
createTemplateRepository(std::shared_ptr<ChangelogAnnouncementRefreshService> announcementRefreshService,
                         std::shared_ptr<TemplateDatasource> datasource,
                         std::shared_ptr<ProjectAnnouncementService> announcement) {
    return std::make_shared<TemplateRepositoryImpl>(std::move(announcementRefreshService), std::move(datasource),
                                                    std::move(announcement));
}

} // namespace tovrin
