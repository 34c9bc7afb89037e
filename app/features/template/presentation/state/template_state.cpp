/*
 * Writes the two template states as readable text, one line of the form Name(field: value) per
 * state. Both toString methods visit the variant with one lambda per alternative, and the list
 * state describes each of its templates through a shared helper.
 */
#include "features/template/presentation/state/template_state.h"

#include "core/util/overloaded.h"

#include <QStringList>

namespace tovrin {

namespace {

// A missing description is written as null, so it looks the same as a description whose text is
// the word null. Both times are written in ISO 8601 form.
QString describeTemplate(const TemplateEntity& entity) {
    return QStringLiteral("TemplateEntity(id: ") + entity.id + QStringLiteral(", name: ") + entity.name +
           QStringLiteral(", userId: ") + entity.userId + QStringLiteral(", description: ") +
           entity.description.value_or(QStringLiteral("null")) + QStringLiteral(", createdAt: ") +
           entity.createdAt.toIso8601String() + QStringLiteral(", updatedAt: ") + entity.updatedAt.toIso8601String() +
           QLatin1Char(')');
}

} // namespace

QString TemplateState::toString() const {
    // Each alternative has its own lambda and there is no catch-all, so a state added to the
    // variant does not compile until it is handled here.
    return std::visit(Overloaded{
                          [](const TemplateInitial&) { return QStringLiteral("TemplateInitial()"); },
                          [](const TemplateLoading&) { return QStringLiteral("TemplateLoading()"); },
                          [](const TemplatesLoaded& loaded) {
                              QStringList items;
                              for (const TemplateEntity& entity : loaded.templates) {
                                  items << describeTemplate(entity);
                              }
                              // The join puts separators only between items: two templates give
                              // [TemplateEntity(...), TemplateEntity(...)], and an empty list
                              // gives TemplatesLoaded(templates: []).
                              return QStringLiteral("TemplatesLoaded(templates: [") + items.join(QStringLiteral(", ")) +
                                     QStringLiteral("])");
                          },
                          [](const TemplateError& error) {
                              return QStringLiteral("TemplateError(message: ") + error.message + QLatin1Char(')');
                          },
                      },
                      value());
}

// Success has no fields to print, so the text does not tell which kind of change succeeded.
QString CreateTemplateState::toString() const {
    return std::visit(Overloaded{
                          [](const CreateTemplateInitial&) { return QStringLiteral("CreateTemplateInitial()"); },
                          [](const CreateTemplateLoading&) { return QStringLiteral("CreateTemplateLoading()"); },
                          [](const CreateTemplateSuccess&) { return QStringLiteral("CreateTemplateSuccess()"); },
                          [](const CreateTemplateError& error) {
                              return QStringLiteral("CreateTemplateError(message: ") + error.message + QLatin1Char(')');
                          },
                      },
                      value());
}

} // namespace tovrin
