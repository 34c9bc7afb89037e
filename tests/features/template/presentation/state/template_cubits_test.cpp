/*
 * Runs the list cubit and the change cubit over the use cases of a TemplateStack and checks the
 * states they emit and the log entries they write. A StateRecorder copies the state at each
 * stateChanged signal, so a test can judge the whole sequence and not just the final state. The
 * two cubits share the stack but not their states: a template made through one shows in the other
 * once the list is requested again. The last test needs no stack and checks the states' texts and
 * their equality.
 */
#include "core/util/json.h"
#include "features/template/presentation/state/create_template_cubit.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/template/template_test_stack.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The slot captures the recorder's address, so a recorder must stay where it was built and outlive
// the last signal. The connection ends with the holder, not with the recorder.
template <typename State>
struct StateRecorder {
    QList<State> states;
    // Holder is deduced from the argument, while State is named by the caller. The slot takes no
    // argument and reads state() from the holder, so the cubit has to set its new state before it
    // signals.
    template <typename Holder>
    explicit StateRecorder(Holder& holder) {
        QObject::connect(&holder, &CubitBase::stateChanged, &holder,
                         [this, &holder] { states.append(holder.state()); });
    }
};

class TemplateCubitsTest : public ::testing::Test {
protected:
    // Declared before the cubits because members are initialised in order of declaration and both
    // cubits take their use cases from it.
    test::TemplateStack stack;
    TemplateCubit list{stack.getTemplates};
    CreateTemplateCubit changes{stack.createTemplate, stack.updateTemplate, stack.deleteTemplate,
                                stack.duplicateTemplate, stack.renameTemplate};
};

TEST_F(TemplateCubitsTest, TheListGoesThroughLoadingToTheTemplatesOrAnError) {
    EXPECT_EQ(list.state(), TemplateState(TemplateInitial{}));
    // Connected after the cubit was built, so the initial state is not among the recorded ones and
    // the first entry is the loading state.
    StateRecorder<TemplateState> recorder(list);
    test::LogCapture capture;

    // This goes through the other cubit and adds nothing to the recorder, which is why two states
    // are expected and not more.
    test::await(changes.createTemplate(stack.owner, QStringLiteral("Pump")));
    test::await(list.getTemplatesForUser(stack.owner));

    ASSERT_EQ(recorder.states.size(), 2);
    EXPECT_EQ(recorder.states[0], TemplateState(TemplateLoading{}));
    // as() gives a null pointer when the state is of another kind, hence the check before it is
    // used.
    const TemplatesLoaded* loaded = recorder.states[1].as<TemplatesLoaded>();
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->templates.size(), 1);
    EXPECT_EQ(loaded->templates[0].name, QStringLiteral("Pump"));
    // Lines are counted by tag, so the same message logged under another tag does not disturb the
    // result.
    int cubitLines = 0;
    for (const LogEntry& entry : capture.withMessage(QStringLiteral("getTemplatesForUser: ") + stack.owner)) {
        cubitLines += entry.tag == std::optional<QString>(QStringLiteral("TemplateCubit")) ? 1 : 0;
    }
    EXPECT_EQ(cubitLines, 1);

    // Without the table the query itself fails. The cubit must go through loading again and end
    // with the general message, not with the database's own text.
    stack.database->customStatement(QStringLiteral("DROP TABLE projects"));
    test::await(list.getTemplatesForUser(stack.owner));
    ASSERT_EQ(recorder.states.size(), 4);
    EXPECT_EQ(recorder.states[2], TemplateState(TemplateLoading{}));
    EXPECT_EQ(recorder.states[3], TemplateState(TemplateError{kUnexpectedErrorMessage}));
}

TEST_F(TemplateCubitsTest, EveryChangeLogsTheUserActionAndEndsInSuccessOrError) {
    StateRecorder<CreateTemplateState> recorder(changes);
    test::LogCapture capture;

    test::await(changes.createTemplate(stack.owner, QStringLiteral("Pump")));
    // There is one template, so first() is the one just created.
    const TemplateEntity pump =
        test::await(stack.getTemplates->call(GetTemplatesForUserParams{stack.owner})).right().first();
    test::await(changes.updateTemplate(pump));
    test::await(changes.renameTemplate(pump, QStringLiteral("Blower")));
    test::await(changes.duplicateTemplateWithDependencies(pump));
    test::await(changes.deleteTemplateCascade(pump.id));
    test::await(changes.deleteTemplateCascade(pump.id)); // already gone

    const CreateTemplateState loading = CreateTemplateLoading{};
    const CreateTemplateState success = CreateTemplateSuccess{};
    // Six calls with two states each make twelve. The final pair ends in an error because the
    // second delete finds nothing left to remove.
    const QList<CreateTemplateState> expected = {
        loading, success, loading, success, loading, success,
        loading, success, loading, success, loading, CreateTemplateError{kUnexpectedErrorMessage}};
    EXPECT_EQ(recorder.states, expected);

    QStringList actions;
    QList<Json> data;
    for (const LogEntry& entry : capture.entries()) {
        if (entry.category == LogCategory::userAction) {
            EXPECT_EQ(entry.tag, std::optional<QString>(QStringLiteral("CreateTemplateCubit")));
            EXPECT_EQ(entry.level, LogLevel::info);
            actions << entry.message;
            // An entry without data still adds an empty value, so that data[i] keeps belonging to
            // actions[i].
            data << entry.data.value_or(Json());
        }
    }
    // The delete message appears twice although the second delete fails, so the log tells what the
    // user asked for and not whether it worked.
    EXPECT_EQ(actions, QStringList({QStringLiteral("Template created: \"Pump\""), QStringLiteral("Template updated"),
                                    QStringLiteral("Template renamed: \"Blower\""),
                                    QStringLiteral("Template duplicated"), QStringLiteral("Template deleted (cascade)"),
                                    QStringLiteral("Template deleted (cascade)")}));
    ASSERT_EQ(data.size(), 6);
    // Creating logs the name under details and no entityId, unlike the other actions.
    EXPECT_EQ(data[0], Json({{"action", "create"}, {"entity", "template"}, {"details", Json{{"name", "Pump"}}}}));
    EXPECT_EQ(data[1], Json({{"action", "edit"}, {"entity", "template"}, {"entityId", pump.id}}));
    EXPECT_EQ(data[2], Json({{"action", "edit"},
                             {"entity", "template"},
                             {"entityId", pump.id},
                             {"details", Json{{"newName", "Blower"}}}}));
    EXPECT_EQ(data[3], Json({{"action", "duplicate"}, {"entity", "template"}, {"entityId", pump.id}}));
    EXPECT_EQ(data[4], Json({{"action", "delete"}, {"entity", "template"}, {"entityId", pump.id}}));
}

TEST(TemplateStateTest, TextsNameTheState) {
    EXPECT_EQ(TemplateState(TemplateLoading{}).toString(), QStringLiteral("TemplateLoading()"));
    EXPECT_EQ(TemplateState(TemplateError{QStringLiteral("boom")}).toString(),
              QStringLiteral("TemplateError(message: boom)"));
    EXPECT_EQ(TemplateState(TemplatesLoaded{}).toString(), QStringLiteral("TemplatesLoaded(templates: [])"));
    // A default-constructed state is the initial one.
    EXPECT_EQ(CreateTemplateState().toString(), QStringLiteral("CreateTemplateInitial()"));
    EXPECT_EQ(CreateTemplateState(CreateTemplateError{QStringLiteral("x")}).toString(),
              QStringLiteral("CreateTemplateError(message: x)"));
    // Two errors are equal only if their messages are too, so the comparison covers the content as
    // well as the kind.
    EXPECT_NE(CreateTemplateState(CreateTemplateError{QStringLiteral("x")}),
              CreateTemplateState(CreateTemplateError{QStringLiteral("y")}));
}

} // namespace
} // namespace tovrin
