#pragma once

#include "core/domain/entities/node.h"
#include "core/error/handling/failures.h"
#include "core/util/date_time.h"
#include "features/template/domain/entities/template_entity.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Templates as the use cases see them; every operation answers a failure or its value and never throws.
class TemplateRepository {
public:
    virtual ~TemplateRepository() = default;

    // Newest added first.
    virtual QCoro::Task<FailureOr<QList<TemplateEntity>>> getTemplatesForUser(QString userId) = 0;
    virtual QCoro::Task<FailureOr<bool>> createTemplateAndFirstNode(TemplateEntity templateEntity, Node mainNode) = 0;
    virtual QCoro::Task<FailureOr<Unit>> updateTemplate(TemplateEntity templateEntity) = 0;
    virtual QCoro::Task<FailureOr<Unit>> updateMainNodeName(QString projectId, QString newName, DateTime updatedAt) = 0;
    // Stores the renamed template and gives its main node the same name, both or neither, so a failure
    // never leaves the two with different names.
    virtual QCoro::Task<FailureOr<Unit>> renameTemplate(TemplateEntity renamed, DateTime updatedAt) = 0;
    // The new project's id.
    virtual QCoro::Task<FailureOr<QString>> duplicateTemplateWithDependencies(TemplateEntity templateEntity) = 0;
    virtual QCoro::Task<FailureOr<Unit>> deleteTemplateCascade(QString templateId) = 0;
};

} // namespace tovrin
