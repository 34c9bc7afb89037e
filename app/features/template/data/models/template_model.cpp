/*
 * Converts templates between database rows, the domain entity and the companions used for writing.
 * Text is sanitised on the way from and to the entity, while rows are read and written as held.
 */
#include "features/template/data/models/template_model.h"

#include "core/shared/validation/text_sanitizer.h"

#include <utility>

namespace tovrin {

TemplateModel::TemplateModel(QString id, QString name, QString userId, std::optional<QString> description,
                             DateTime createdAt, DateTime updatedAt)
    : m_id(std::move(id)), m_name(std::move(name)), m_userId(std::move(userId)), m_description(std::move(description)),
      m_createdAt(createdAt), m_updatedAt(updatedAt) {}

TemplateModel TemplateModel::fromRow(const db::Project& row) {
    // The name and description are copied unsanitised, so a change record's old side shows what
    // the row really held.
    return TemplateModel(row.id, row.name, row.userId, row.description, row.createdAt, row.updatedAt);
}

// What is stored of a name and a description, and what is shown of stored ones, is sanitised alike.
TemplateModel TemplateModel::fromRow(const TemplateEntity& entity) {
    return TemplateModel(entity.id, TextSanitizer::singleLine(entity.name), entity.userId,
                         TextSanitizer::multiLine(entity.description), entity.createdAt, entity.updatedAt);
}

TemplateEntity TemplateModel::toEntity() const {
    // Sanitised again because a model made from a row may carry text that never passed through the
    // entity path.
    return TemplateEntity{m_id,        TextSanitizer::singleLine(m_name),
                          m_userId,    TextSanitizer::multiLine(m_description),
                          m_createdAt, m_updatedAt};
}

db::ProjectsCompanion TemplateModel::toInsertCompanion() const {
    // Added-at is filled from the creation time, so a template created at 10:00 has 10:00 in both
    // columns.
    return db::ProjectsCompanion::insert(m_id, m_name, m_userId, m_createdAt, m_updatedAt,
                                         {.description = m_description, .addedAt = m_createdAt});
}

db::ProjectsCompanion TemplateModel::toUpdateCompanion() const {
    // The companion carries no id, so the caller must select the row itself.
    db::ProjectsCompanion update;
    update.name = m_name;
    // Assigned even when the model has no description, so load the current one before an update
    // that should keep it.
    update.description = m_description;
    update.updatedAt = m_updatedAt;
    return update;
}

} // namespace tovrin
