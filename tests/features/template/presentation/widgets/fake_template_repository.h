/*
 * Keeps templates in a plain list behind the TemplateRepository interface, so the use cases and
 * widgets above it run without a database. Calls are written to `calls` as a verb with its
 * arguments before the failure switches are looked at, so refused calls are recorded as well.
 * Tests fill `templates` directly and read `calls` to see what the screen asked for.
 */
#pragma once

#include "features/template/domain/repositories/template_repository.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace tovrin::test {

// Templates in memory, newest first, recording each call; `failing` makes every change fail.
class FakeTemplateRepository final : public TemplateRepository {
public:
    // Nothing sorts this list: newest first holds because new entries are prepended and because
    // tests fill it in that order.
    QList<TemplateEntity> templates;
    QStringList calls;
    // Changes (not the list) fail with this message while set.
    std::optional<QString> failing;
    // The list fails with this message while set.
    std::optional<QString> listFailing;

    QCoro::Task<FailureOr<QList<TemplateEntity>>> getTemplatesForUser(QString userId) override {
        calls << QStringLiteral("list ") + userId;
        if (listFailing) {
            co_return Left(Failure(*listFailing));
        }
        // Filtering keeps the stored order, so the caller gets the newest first.
        QList<TemplateEntity> mine;
        for (const TemplateEntity& t : templates) {
            if (t.userId == userId) {
                mine.append(t);
            }
        }
        co_return Right(mine);
    }

    // The node is ignored, since nodes are not held here.
    QCoro::Task<FailureOr<bool>> createTemplateAndFirstNode(TemplateEntity templateEntity, Node) override {
        calls << QStringLiteral("create ") + templateEntity.name;
        if (failing) {
            co_return Left(Failure(*failing));
        }
        templates.prepend(templateEntity);
        co_return Right(true);
    }

    QCoro::Task<FailureOr<Unit>> updateTemplate(TemplateEntity templateEntity) override {
        calls << QStringLiteral("update ") + templateEntity.id + QStringLiteral(" ") + templateEntity.name;
        if (failing) {
            co_return Left(Failure(*failing));
        }
        // The entry is replaced in place, so a renamed template keeps its position. An unknown id
        // falls through to the failure below.
        for (TemplateEntity& t : templates) {
            if (t.id == templateEntity.id) {
                t = templateEntity;
                co_return Right(Unit{});
            }
        }
        co_return Left(Failure(kUnexpectedErrorMessage));
    }

    // As the real one: the template and its main node together.
    QCoro::Task<FailureOr<Unit>> renameTemplate(TemplateEntity renamed, DateTime updatedAt) override {
        // Renaming tpl1 to "X" leaves "update tpl1 X" and then "mainNode tpl1 X" in `calls`; there
        // is no line for the rename itself.
        auto update = updateTemplate(renamed);
        const FailureOr<Unit> updated = co_await std::move(update);
        // A failed update ends the rename, so no "mainNode" line follows.
        if (updated.isLeft()) {
            co_return updated;
        }
        auto mainNode = updateMainNodeName(renamed.id, renamed.name, updatedAt);
        co_return co_await std::move(mainNode);
    }

    QCoro::Task<FailureOr<Unit>> updateMainNodeName(QString projectId, QString newName, DateTime) override {
        calls << QStringLiteral("mainNode ") + projectId + QStringLiteral(" ") + newName;
        co_return Right(Unit{});
    }

    QCoro::Task<FailureOr<QString>> duplicateTemplateWithDependencies(TemplateEntity templateEntity) override {
        calls << QStringLiteral("duplicate ") + templateEntity.id;
        if (failing) {
            co_return Left(Failure(*failing));
        }
        // Duplicating tpl1, "Pump station", puts "Pump station (Copy 1)" with the id tpl1-copy at
        // the top.
        TemplateEntity copy = templateEntity.copyWith(templateEntity.name + QStringLiteral(" (Copy 1)"));
        copy.id = templateEntity.id + QStringLiteral("-copy");
        templates.prepend(copy);
        co_return Right(copy.id);
    }

    QCoro::Task<FailureOr<Unit>> deleteTemplateCascade(QString templateId) override {
        calls << QStringLiteral("delete ") + templateId;
        if (failing) {
            co_return Left(Failure(*failing));
        }
        // Removing an entry shifts the later ones, which does no harm because the loop is left at
        // once. A second delete of the same id finds nothing and fails.
        for (qsizetype i = 0; i < templates.size(); ++i) {
            if (templates[i].id == templateId) {
                templates.removeAt(i);
                co_return Right(Unit{});
            }
        }
        co_return Left(Failure(kUnexpectedErrorMessage));
    }

    QStringList names() const {
        QStringList out;
        for (const TemplateEntity& t : templates) {
            out << t.name;
        }
        return out;
    }
};

} // namespace tovrin::test
