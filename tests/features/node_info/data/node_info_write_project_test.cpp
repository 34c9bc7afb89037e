/*
 * Checks that writes to node details are refused when the details belong to a node outside the
 * open project. The fixture seeds rows for a node of each project directly in the database, then
 * one test runs a table of writes through the datasource and the event and performance write
 * operations. Around each write it compares a text dump of the detail tables and looks at the
 * change records, so a partial write shows up as well as a missing exception. Two writes to the
 * open project's own node at the end show that the refusal depends on the project.
 */
#include "core/error/exceptions.h"
#include "features/node_info/data/models/event_attachment_model.h"
#include "features/node_info/data/models/event_model.h"
#include "features/node_info/data/models/general_data_model.h"
#include "features/node_info/data/models/maintenance_data_model.h"
#include "features/node_info/data/models/media_data_model.h"
#include "features/node_info/data/models/performance_parameter_model.h"
#include "features/node_info/data/models/performance_value_model.h"
#include "features/node_info/data/models/remark_model.h"
#include "features/node_info/data/operations/node_info_event_write_operations.h"
#include "features/node_info/data/operations/node_info_performance_write_operations.h"
#include "features/node_info/node_info_test_stack.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

using test::NodeInfoStack;
using test::paddedId;

// The open project's node (NodeInfoStack's) and a node of another project on the same device, each with
// one row of every kind of details, stored as a peer's replay leaves them. Every write that touches the
// other project's details while the open project's records are being written is refused: no row and no
// change record changes.
class NodeInfoWriteProjectTest : public ::testing::Test {
public:
    // Rows go straight into the database instead of through the write operations under test, and
    // the change records are expected to be empty afterwards. Parents come before children:
    // project, node, event, then attachment; parameter before value; media data and image before
    // the link between them.
    NodeInfoWriteProjectTest() {
        auto& db = *stack.database;
        db.insert(db::ProjectsCompanion::insert(other, QStringLiteral("Depot"), stack.owner, kAt, kAt));
        db.insert(db::NodesCompanion::insert(otherNode, stack.owner, other, QStringLiteral("Crane"),
                                             QStringLiteral("item"), kAt, kAt, {}));
        // The stems tell whose row it is: those ending in "own" sit under the open project's node,
        // those ending in "other" under the second project's. Stems ending in "new" are not seeded
        // and serve the create cases.
        db.insert(generalData(QStringLiteral("gown"), stack.node).toCompanion());
        db.insert(generalData(QStringLiteral("gother"), otherNode).toCompanion());
        db.insert(event(QStringLiteral("eother"), otherNode).toCompanion());
        db.insert(attachment(QStringLiteral("aother"), QStringLiteral("eother")).toCompanion());
        db.insert(parameter(QStringLiteral("pother"), otherNode).toCompanion());
        db.insert(value(QStringLiteral("vother"), QStringLiteral("pother"), otherNode).toCompanion());
        db.insert(parameter(QStringLiteral("pown"), stack.node).toCompanion());
        stack.seedMediaData(QStringLiteral("mother"), otherNode);
        stack.seedImage(NodeInfoStack::image(QStringLiteral("iother")));
        stack.seedLink(QStringLiteral("lother"), QStringLiteral("mother"), QStringLiteral("iother"));
    }

    // The builders return models that serve twice: turned into companions for seeding, and passed
    // to the write operations as input. The same stem gives the same id, which is how an update
    // case addresses a seeded row.
    GeneralDataModel generalData(const QString& stem, const QString& nodeId) const {
        return GeneralDataModel(paddedId(stem), stack.owner, nodeId, QStringLiteral("Power"), QStringLiteral("5 kW"), 0,
                                kAt, kAt);
    }
    EventModel event(const QString& stem, const QString& nodeId) const {
        return EventModel(paddedId(stem), stack.owner, nodeId, QStringLiteral("Hook worn"), QStringLiteral("Replace"),
                          {QStringLiteral("issue")}, kAt, kAt);
    }
    // Static because it needs nothing from the stack: an attachment names its event and carries
    // neither a node nor an owner.
    static EventAttachmentModel attachment(const QString& stem, const QString& eventStem) {
        return EventAttachmentModel(paddedId(stem), paddedId(eventStem), EventAttachmentType::file,
                                    QStringLiteral("attachments/report.pdf"), QStringLiteral("report.pdf"), 10, kAt);
    }
    PerformanceParameterModel parameter(const QString& stem, const QString& nodeId) const {
        return PerformanceParameterModel(paddedId(stem), stack.owner, nodeId, QStringLiteral("Load"), 0, kAt, kAt);
    }
    // Takes the parameter and the node separately, so a test can build a value whose node and
    // parameter lie in different projects.
    PerformanceValueModel value(const QString& stem, const QString& parameterStem, const QString& nodeId) const {
        return PerformanceValueModel(paddedId(stem), paddedId(parameterStem), stack.owner, nodeId,
                                     QStringLiteral("12 t"), std::nullopt, kAt);
    }

    // Every stored detail row in one text, to see that nothing changed at all.
    QStringList detailRows() {
        // Gives one line per row, the table name followed by column=value pairs joined with
        // commas. Comparing two such lists reveals added, removed and altered rows alike.
        QStringList rows;
        for (const char* table :
             {"general_datas", "maintenance_datas", "remarks", "media_datas", "images", "media_data_images", "events",
              "event_attachments", "performance_parameters", "performance_values"}) {
            // Selecting all columns keeps the comparison complete when a table gains one, and
            // ordering by id makes two dumps of unchanged tables equal line by line.
            for (const db::SqlRow& row : stack.database->customSelect(
                     QStringLiteral("SELECT * FROM ") + QString::fromLatin1(table) + QStringLiteral(" ORDER BY id"))) {
                QStringList values;
                for (const auto& [column, value] : row.entries()) {
                    values << column + QLatin1Char('=') + value.toDebugString();
                }
                rows << QString::fromLatin1(table) + QLatin1Char(' ') + values.join(QLatin1Char(','));
            }
        }
        return rows;
    }

    // One fixed time for all rows built here. Being static, it can be used in the case lambdas
    // below without a capture.
    static inline const DateTime kAt = NodeInfoStack::kSeedTime;
    NodeInfoStack stack;
    // Both ids are set by member initializers, so they are ready when the constructor body seeds
    // the rows that use them.
    QString other = paddedId(QStringLiteral("depot"));
    QString otherNode = paddedId(QStringLiteral("crane"));
};

// Runs the refused writes one after another on the same database, then two accepted ones. As none
// of the refused writes may leave a trace, the order of the cases does not matter.
TEST_F(NodeInfoWriteProjectTest, AWriteToDetailsOfAnotherProjectsNodeIsRefusedAndStoresNothing) {
    using Write = std::function<void(NodeInfoWriteProjectTest&)>;
    // The lambdas capture nothing and receive the fixture as an argument. They reach its members
    // through a reference to the base class, which C++ would not allow from the derived test class
    // if those members were protected; hence the public section.
    const QList<std::pair<const char*, Write>> cases = {
        {"create general data",
         [](NodeInfoWriteProjectTest& t) {
             t.stack.datasource->createGeneralData(t.generalData(QStringLiteral("gnew"), t.otherNode));
         }},
        {"update its general data",
         [](NodeInfoWriteProjectTest& t) {
             t.stack.datasource->updateGeneralData(t.generalData(QStringLiteral("gother"), t.otherNode));
         }},
        {"move own general data to its node",
         [](NodeInfoWriteProjectTest& t) {
             // The stored row belongs to the open project and just the new node does not. Checking
             // the row as it is stored would let this through, so the target node has to be
             // checked too.
             t.stack.datasource->updateGeneralData(t.generalData(QStringLiteral("gown"), t.otherNode));
         }},
        {"delete its general data",
         [](NodeInfoWriteProjectTest& t) {
             // A delete passes an id and no node, so the project can only be found through the
             // stored row.
             t.stack.datasource->deleteGeneralData(paddedId(QStringLiteral("gother")));
         }},
        {"create maintenance data",
         [](NodeInfoWriteProjectTest& t) {
             t.stack.datasource->createMaintenanceData(MaintenanceDataModel::fromEntity(
                 MaintenanceData(paddedId(QStringLiteral("mdnew")), t.stack.owner, t.otherNode,
                                 QStringLiteral("Interval"), QStringLiteral("6 months"), kAt, kAt)));
         }},
        {"create a remark",
         [](NodeInfoWriteProjectTest& t) {
             t.stack.datasource->createRemark(RemarkModel::fromEntity(
                 Remark(paddedId(QStringLiteral("rnew")), t.stack.owner, t.otherNode, QStringLiteral("Rusty"), kAt)));
         }},
        {"create media data",
         [](NodeInfoWriteProjectTest& t) {
             // Carries a new image as well, so a write that got past the check could show up in
             // the image and link tables besides media_datas.
             t.stack.datasource->createMediaData(MediaDataModel(paddedId(QStringLiteral("mnew")), t.stack.owner,
                                                                t.otherNode, QStringLiteral("Photos"), kAt, kAt,
                                                                {NodeInfoStack::image(QStringLiteral("inew"))}));
         }},
        {"remove images from its media data",
         [](NodeInfoWriteProjectTest& t) {
             // The image is linked to this media data by the seeded "lother" row, so there is a
             // real link that the refusal must preserve.
             t.stack.datasource->removeImagesFromMediaData({NodeInfoStack::image(QStringLiteral("iother"))},
                                                           paddedId(QStringLiteral("mother")));
         }},
        {"create an event",
         [](NodeInfoWriteProjectTest& t) {
             t.stack.parts.eventWriteOps->createEvent(t.event(QStringLiteral("enew"), t.otherNode));
         }},
        {"update its event",
         [](NodeInfoWriteProjectTest& t) {
             t.stack.parts.eventWriteOps->updateEvent(t.event(QStringLiteral("eother"), t.otherNode));
         }},
        {"delete its event",
         [](NodeInfoWriteProjectTest& t) {
             t.stack.parts.eventWriteOps->deleteEvent(paddedId(QStringLiteral("eother")));
         }},
        {"add an attachment to its event",
         [](NodeInfoWriteProjectTest& t) {
             // The attachment itself names no node; its project follows from the event it is added
             // to.
             t.stack.parts.eventWriteOps->addAttachment(attachment(QStringLiteral("anew"), QStringLiteral("eother")));
         }},
        {"remove its attachment",
         [](NodeInfoWriteProjectTest& t) {
             // The longest way to the project: from the attachment's id to its row, from there to
             // the event, and from the event to the node.
             t.stack.parts.eventWriteOps->removeAttachment(paddedId(QStringLiteral("aother")));
         }},
        {"create a performance parameter",
         [](NodeInfoWriteProjectTest& t) {
             t.stack.parts.perfWriteOps->createParameter(t.parameter(QStringLiteral("pnew"), t.otherNode));
         }},
        {"update its performance parameter",
         [](NodeInfoWriteProjectTest& t) {
             t.stack.parts.perfWriteOps->updateParameter(t.parameter(QStringLiteral("pother"), t.otherNode));
         }},
        {"delete its performance parameter",
         [](NodeInfoWriteProjectTest& t) {
             t.stack.parts.perfWriteOps->deleteParameter(paddedId(QStringLiteral("pother")));
         }},
        {"create a value of its parameter",
         [](NodeInfoWriteProjectTest& t) {
             t.stack.parts.perfWriteOps->createValue(
                 t.value(QStringLiteral("vnew"), QStringLiteral("pother"), t.otherNode));
         }},
        {"create a value of its parameter named under the open project's node",
         [](NodeInfoWriteProjectTest& t) {
             // The value claims the open project's node while its parameter belongs to the other
             // project. Trusting the node given in the value would accept it, so the parameter's
             // own project has to count.
             t.stack.parts.perfWriteOps->createValue(
                 t.value(QStringLiteral("vnew"), QStringLiteral("pother"), t.stack.node));
         }},
        {"delete its value",
         [](NodeInfoWriteProjectTest& t) {
             t.stack.parts.perfWriteOps->deleteValue(paddedId(QStringLiteral("vother")));
         }},
    };
    // The dump is taken anew for each case, and the trace names the case in a failure message.
    for (const auto& [label, write] : cases) {
        SCOPED_TRACE(label);
        const QStringList before = detailRows();

        EXPECT_THROW(write(*this), StateError);

        EXPECT_EQ(detailRows(), before);
        // The records are not reset between cases, so this also holds for the refused writes that
        // came before.
        EXPECT_TRUE(stack.changeRecords().empty());
    }

    // The open project's own details take the same writes.
    stack.datasource->createGeneralData(generalData(QStringLiteral("gnew"), stack.node));
    // Uses the seeded "pown" parameter, so the value and its parameter lie under the same node of
    // the open project.
    stack.parts.perfWriteOps->createValue(value(QStringLiteral("vown"), QStringLiteral("pown"), stack.node));
    // Expects exactly two records in the order of the writes, which also confirms once more that
    // the refused cases added none.
    EXPECT_EQ(stack.recordedObjects(),
              QStringList({QStringLiteral("add general_data"), QStringLiteral("add performance_value")}));
}

} // namespace
} // namespace tovrin
