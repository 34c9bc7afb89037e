/*
 * Declares the inputs and the callable actions that write insert, update and delete records to the
 * changelog. Each action is built around a shared ChangelogRepository and keeps no other state, so
 * one instance can serve many calls. A caller fills the matching params struct and passes it to
 * call(), which reads it by const reference.
 */
#pragma once

#include "core/error/handling/failures.h"
#include "core/shared/changelog/changelog_context.h"
#include "core/shared/changelog/changelog_repository.h"
#include "core/shared/changelog/field_value.h"

#include <memory>

namespace tovrin {

struct RecordInsertChangelogParams {
    ChangelogContext context;
    QString objectType;
    QString objectId;
    FieldMap fields;
};

// Holds the object's fields before and after the change. A key may be in just one of the maps;
// call() then compares it with a default FieldValue when it counts changes.
struct RecordUpdateChangelogParams {
    ChangelogContext context;
    QString objectType;
    QString objectId;
    FieldMap oldFields;
    FieldMap newFields;
};

struct RecordDeleteChangelogParams {
    ChangelogContext context;
    QString objectType;
    QString objectId;
    FieldMap fields;
};

// The three recording actions. They run synchronously inside the caller's transaction and report
// success; an error is thrown to the caller so that its transaction rolls back.
class RecordInsertChangelog {
public:
    explicit RecordInsertChangelog(std::shared_ptr<ChangelogRepository> repository)
        : m_repository(std::move(repository)) {}
    FailureOr<Unit> call(const RecordInsertChangelogParams& params);

private:
    std::shared_ptr<ChangelogRepository> m_repository;
};

class RecordUpdateChangelog {
public:
    explicit RecordUpdateChangelog(std::shared_ptr<ChangelogRepository> repository)
        : m_repository(std::move(repository)) {}
    FailureOr<Unit> call(const RecordUpdateChangelogParams& params);

private:
    std::shared_ptr<ChangelogRepository> m_repository;
};

class RecordDeleteChangelog {
public:
    explicit RecordDeleteChangelog(std::shared_ptr<ChangelogRepository> repository)
        : m_repository(std::move(repository)) {}
    FailureOr<Unit> call(const RecordDeleteChangelogParams& params);

private:
    std::shared_ptr<ChangelogRepository> m_repository;
};

} // namespace tovrin
