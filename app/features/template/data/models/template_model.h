#pragma once

#include "core/infrastructure/database/tables.h"
#include "core/util/date_time.h"
#include "features/template/domain/entities/template_entity.h"

#include <QString>

#include <optional>

namespace tovrin {

// The storage form of a template, between a `projects` row and the entity. The row's added-at time
// is not part of it: a new row takes its creation time there.
class TemplateModel {
public:
    TemplateModel(QString id, QString name, QString userId, std::optional<QString> description, DateTime createdAt,
                  DateTime updatedAt);

    static TemplateModel fromRow(const db::Project& row);
    static TemplateModel fromRow(const TemplateEntity& entity);

    TemplateEntity toEntity() const;
    // Every column, with added-at equal to created-at.
    db::ProjectsCompanion toInsertCompanion() const;
    // Only name, description and updated-at: id, owner and the creation times never change.
    db::ProjectsCompanion toUpdateCompanion() const;

    const QString& id() const { return m_id; }
    const QString& name() const { return m_name; }
    const QString& userId() const { return m_userId; }
    const std::optional<QString>& description() const { return m_description; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }

    bool operator==(const TemplateModel&) const = default;

private:
    QString m_id;
    QString m_name;
    QString m_userId;
    std::optional<QString> m_description;
    DateTime m_createdAt;
    DateTime m_updatedAt;
};

} // namespace tovrin
