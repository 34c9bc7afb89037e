#pragma once

#include "core/domain/services/discovery/project_announcement_service.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/changelog_sync/domain/services/changelog_announcement_refresh_service.h"
#include "features/template/data/datasources/template_datasource.h"
#include "features/template/domain/repositories/template_repository.h"

#include <memory>

namespace tovrin {

// Templates over the synchronous data source. Every call goes through RepositoryRequestHandler, so an
// error becomes the failure "Unexpected error occurred". After a delete the project is withdrawn from
// this device's announcement on a later turn of the event loop; the caller does not wait for that.
class TemplateRepositoryImpl final : public TemplateRepository {
public:
    TemplateRepositoryImpl(std::shared_ptr<ChangelogAnnouncementRefreshService> announcementRefreshService,
                           std::shared_ptr<TemplateDatasource> datasource,
                           std::shared_ptr<ProjectAnnouncementService> announcement);

    QCoro::Task<FailureOr<QList<TemplateEntity>>> getTemplatesForUser(QString userId) override;
    // Template row and main node in one transaction.
    QCoro::Task<FailureOr<bool>> createTemplateAndFirstNode(TemplateEntity templateEntity, Node mainNode) override;
    QCoro::Task<FailureOr<Unit>> updateTemplate(TemplateEntity templateEntity) override;
    QCoro::Task<FailureOr<Unit>> updateMainNodeName(QString projectId, QString newName, DateTime updatedAt) override;
    QCoro::Task<FailureOr<Unit>> renameTemplate(TemplateEntity renamed, DateTime updatedAt) override;
    QCoro::Task<FailureOr<QString>> duplicateTemplateWithDependencies(TemplateEntity templateEntity) override;
    QCoro::Task<FailureOr<Unit>> deleteTemplateCascade(QString templateId) override;

private:
    // On the next turn of the event loop: stop watching the project's change-record count, withdraw it
    // from the announcement, republish.
    static void scheduleDiscoveryHygiene(const QString& projectId,
                                         std::shared_ptr<ChangelogAnnouncementRefreshService> refreshService,
                                         std::shared_ptr<ProjectAnnouncementService> announcement,
                                         std::shared_ptr<TaggedLogger> log);

    std::shared_ptr<ChangelogAnnouncementRefreshService> m_announcementRefreshService;
    std::shared_ptr<TemplateDatasource> m_datasource;
    std::shared_ptr<ProjectAnnouncementService> m_announcement;
    std::shared_ptr<CategorizedLogger> m_log;
    std::shared_ptr<TaggedLogger> m_hygieneLog;
};

std::shared_ptr<TemplateRepository>
createTemplateRepository(std::shared_ptr<ChangelogAnnouncementRefreshService> announcementRefreshService,
                         std::shared_ptr<TemplateDatasource> datasource,
                         std::shared_ptr<ProjectAnnouncementService> announcement);

} // namespace tovrin
