#include "core/data/models/node_model.h"
#include "features/template/data/mappers/template_mapper.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

QString textOf(const FieldMap& fields, const QString& key) {
    const FieldValue* value = findField(fields, key);
    return value != nullptr ? value->toRecordText().value_or(QStringLiteral("<null>")) : QStringLiteral("<absent>");
}

// Rows are read back as local times; the change records carry them as UTC instants with a trailing Z, as
// every other recorder does, so peers in other time zones read the same instant.
TEST(TemplateMapperTest, TimesReadBackFromRowsAreWrittenAsUtc) {
    const DateTime created = DateTime::local(2026, 3, 5, 9, 41, 7);
    const DateTime updated = DateTime::local(2026, 3, 6, 10, 0, 0);
    const TemplateMapper mapper;
    const FieldMap project =
        mapper.templateToMap(TemplateModel(QString(26, QLatin1Char('p')), QStringLiteral("Plant"),
                                           QString(26, QLatin1Char('u')), std::nullopt, created, updated));
    const FieldMap node = mapper.nodeModelToMap(NodeModel(QString(26, QLatin1Char('n')), QStringLiteral("Pump"),
                                                          QString(26, QLatin1Char('u')), QString(26, QLatin1Char('p')),
                                                          QStringLiteral("item"), std::nullopt, created, updated));
    for (const FieldMap* fields : {&project, &node}) {
        EXPECT_EQ(textOf(*fields, QStringLiteral("createdAt")), created.toUtc().toIso8601String());
        EXPECT_EQ(textOf(*fields, QStringLiteral("updatedAt")), updated.toUtc().toIso8601String());
        EXPECT_TRUE(textOf(*fields, QStringLiteral("createdAt")).endsWith(QLatin1Char('Z')));
    }
}

} // namespace
} // namespace tovrin
