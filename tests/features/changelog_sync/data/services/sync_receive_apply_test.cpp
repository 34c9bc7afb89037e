// The client's receive loop over a loopback socket with the real replay: batch bounds, duplicates,
// records that wait for their row, a transaction that fails, refusals that do not stall later sessions,
// records of another project, and the stream's own endings.

#include "features/changelog_sync/data/services/sync_session_fixture.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"

namespace tovrin {
namespace {

using test::ulid;

// Each test queues frames on the scripted peer, runs the receive loop once per session, and then
// compares the acknowledgements with the stored records and nodes. A null result from receive()
// means the session ended normally.
class SyncReceiveApplyTest : public test::SyncSessionFixture {
protected:
    // The pointer must not be null, as rethrowing a null one is undefined; callers assert it
    // first. An exception of another type is not caught here and fails the test.
    SyncErrorCode codeOf(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const SyncException& e) {
            return e.code();
        }
    }
    QString textOf(const std::exception_ptr& error) {
        try {
            // Catches the wider base type, so the message can be read from errors that are not a
            // SyncException too.
            std::rethrow_exception(error);
        } catch (const TovrinException& e) {
            return e.message();
        }
    }
    // Records that each add one node of its own.
    QList<ChangelogEntry> manyNodes(int count, int firstSerial) {
        QList<ChangelogEntry> entries;
        for (int i = 0; i < count; ++i) {
            // The serial determines the record and its node alike, so calls with separate ranges
            // never collide, while the same serial yields the same ids again.
            entries << record(firstSerial + i, ChangelogActionType::add, QStringLiteral("nodes"),
                              test::numberedId('n', firstSerial + i), QStringLiteral("name"), QStringLiteral("Pump"));
        }
        return entries;
    }
};

TEST_F(SyncReceiveApplyTest, ABatchOfFiveHundredIsAppliedAndOneMoreClosesTheSocket) {
    peer.send(batch(0, wire(manyNodes(500, 1)), 500));
    peer.send(complete());
    SyncReceiveResult result;
    ASSERT_FALSE(receive(&result));
    const QList<WsChangelogMessage> acks = peer.ofType("batch_ack");
    ASSERT_EQ(acks.size(), 1);
    EXPECT_EQ(payloadInt(acks[0], "applied"), 500);
    EXPECT_EQ(result.applied, 500);

    // Serials 1001 to 1501 do not overlap the first 500, so the size alone can be the ground for
    // refusal.
    peer.send(batch(1, wire(manyNodes(501, 1001)), 501));
    const std::exception_ptr error = receive();
    ASSERT_TRUE(error);
    EXPECT_EQ(codeOf(error), SyncErrorCode::protocolError);
    EXPECT_EQ(textOf(error), QStringLiteral("batch_too_large: got 501 > max 500"));
    // The close has to travel over the socket, so it may reach the peer after receive() has
    // returned.
    ASSERT_TRUE(test::runEventLoopUntil([this] { return peer.closeCode.has_value(); }, std::chrono::seconds(5)));
    EXPECT_EQ(*peer.closeCode, 1003);
    EXPECT_EQ(peer.closeReason, QStringLiteral("Batch size too large"));
    // The first record of the refused batch is missing too: the batch is rejected whole, not cut
    // down to 500.
    EXPECT_FALSE(stored(test::numberedId('c', 1001)));
}

TEST_F(SyncReceiveApplyTest, DuplicatesInTheBatchAndStoredOnesAreCountedNotApplied) {
    const QList<ChangelogEntry> first = manyNodes(1, 1);
    peer.send(batch(0, wire(first)));
    // Two maps of one new id, and the record already stored.
    const ChangelogEntry fresh = manyNodes(1, 2).first();
    // Of the three entries one is applied. The second copy of the fresh record and the one stored
    // by batch 0 make up the duplicate count of 2.
    peer.send(batch(1, wire({fresh, fresh, first.first()})));
    peer.send(complete());
    ASSERT_FALSE(receive());
    const QList<WsChangelogMessage> acks = peer.ofType("batch_ack");
    ASSERT_EQ(acks.size(), 2);
    EXPECT_EQ(payloadInt(acks[1], "batchIndex"), 1);
    EXPECT_EQ(payloadInt(acks[1], "applied"), 1);
    EXPECT_EQ(payloadInt(acks[1], "duplicateCount"), 2);
    // The remembered hash is that of the batch's last entry, even though that entry was a
    // duplicate and not newly applied.
    EXPECT_EQ(store->appliedHashes.value({kProject, kPeer}), first.first().hash);
}

TEST_F(SyncReceiveApplyTest, AnUpdateBeforeItsAddIsStoredAndAppliedWhenTheAddArrives) {
    const QString node = ulid('n');
    // Serial 5 places the rename after the add with serial 1, although it is sent first.
    const ChangelogEntry rename = record(5, ChangelogActionType::update, QStringLiteral("nodes"), node,
                                         QStringLiteral("name"), QStringLiteral("Valve"));
    peer.send(batch(0, wire({rename})));
    peer.send(batch(1, wire(addNode(1, node, QStringLiteral("Pump")))));
    peer.send(complete());
    ASSERT_FALSE(receive());
    const QList<WsChangelogMessage> acks = peer.ofType("batch_ack");
    ASSERT_EQ(acks.size(), 2);
    // The waiting update counts as applied as soon as it is stored, before its node exists.
    EXPECT_EQ(payloadInt(acks[0], "applied"), 1);
    // These are the two records of addNode. The update that now takes effect is not counted a
    // second time.
    EXPECT_EQ(payloadInt(acks[1], "applied"), 2);
    EXPECT_TRUE(stored(rename.id));
    // The add alone would leave the name at Pump, so Valve shows that the waiting update was
    // replayed after it.
    EXPECT_EQ(nodeName(node), QStringLiteral("Valve"));
}

TEST_F(SyncReceiveApplyTest, AFailedTransactionStoresNothingAndIsNotAcknowledged) {
    const QList<ChangelogEntry> entries = addNode(1, ulid('n'), QStringLiteral("Pump"));
    // Affects one replay only; the second session below succeeds without resetting it.
    replay->failNext = true;
    peer.send(batch(0, wire(entries)));
    const std::exception_ptr error = receive();
    ASSERT_TRUE(error);
    EXPECT_EQ(codeOf(error), SyncErrorCode::protocolError);
    // Only the prefix is compared, because the text of the underlying failure follows it.
    EXPECT_TRUE(textOf(error).startsWith(QStringLiteral("batch_apply_failed: ")));
    EXPECT_TRUE(peer.ofType("batch_ack").isEmpty());
    EXPECT_FALSE(stored(entries[0].id));
    EXPECT_EQ(nodeName(ulid('n')), std::nullopt);
    // The hash must not move ahead of the stored records, so a failed batch leaves no entry for
    // this project and peer.
    EXPECT_FALSE(store->appliedHashes.contains({kProject, kPeer}));

    // The next session gets the same batch and applies it.
    peer.received.clear();
    peer.send(batch(0, wire(entries)));
    peer.send(complete());
    ASSERT_FALSE(receive());
    ASSERT_EQ(peer.ofType("batch_ack").size(), 1);
    // Both records count as applied and not as duplicates, which confirms that the failed attempt
    // left nothing behind.
    EXPECT_EQ(payloadInt(peer.ofType("batch_ack")[0], "applied"), 2);
    EXPECT_EQ(nodeName(ulid('n')), QStringLiteral("Pump"));
}

TEST_F(SyncReceiveApplyTest, AnEntryTheProjectGuardRefusesDoesNotStallTheBatchOrLaterSessions) {
    // A node of the other project, which a record of this session claims as its own.
    device.database->insert(db::NodesCompanion::insert(ulid('x'), kUser, kOtherProject, QStringLiteral("Foreign"),
                                                       QStringLiteral("item"), kStored, kStored));
    QList<ChangelogEntry> entries = addNode(1, ulid('n'), QStringLiteral("Pump"));
    const ChangelogEntry intruder = record(3, ChangelogActionType::update, QStringLiteral("nodes"), ulid('x'),
                                           QStringLiteral("name"), QStringLiteral("Hijacked"));
    // Placed between the two records of addNode, so there is valid work both before and after the
    // refused entry.
    entries.insert(1, intruder);
    // In the second session the valid records are already stored while the refused one is not, so
    // it is tried and refused again. The batch must still be acknowledged.
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        // Without this the acknowledgement of the first session would be counted in the second.
        peer.received.clear();
        peer.send(batch(0, wire(entries)));
        peer.send(complete());
        ASSERT_FALSE(receive());
        ASSERT_EQ(peer.ofType("batch_ack").size(), 1);
    }
    EXPECT_EQ(nodeName(ulid('n')), QStringLiteral("Pump"));
    EXPECT_EQ(nodeName(ulid('x')), QStringLiteral("Foreign"));
    // A refused entry is not kept, unlike an update that merely waits for its row.
    EXPECT_FALSE(stored(intruder.id));
    EXPECT_TRUE(stored(entries[0].id));
}

TEST_F(SyncReceiveApplyTest, RecordsOfAnotherProjectOrAnUnsupportedTypeAreDroppedWithOneWarning) {
    QList<ChangelogEntry> dropped = addNode(1, ulid('n'), QStringLiteral("Pump"), kOtherProject);
    // Dropped for its object type, whereas the two records above are dropped for their project.
    dropped << record(3, ChangelogActionType::add, QStringLiteral("peer_devices"), ulid('x'), QStringLiteral("name"),
                      QStringLiteral("Laptop"));
    const QList<ChangelogEntry> kept = addNode(4, ulid('m'), QStringLiteral("Valve"));
    // The dropped records come first, so the valid ones behind them must still be reached. Of five
    // records sent, two are applied.
    peer.send(batch(0, wire(dropped + kept)));
    peer.send(complete());
    ASSERT_FALSE(receive());
    ASSERT_EQ(peer.ofType("batch_ack").size(), 1);
    EXPECT_EQ(payloadInt(peer.ofType("batch_ack")[0], "applied"), 2);
    for (const ChangelogEntry& entry : dropped) {
        EXPECT_FALSE(stored(entry.id)) << entry.objectType.toStdString();
    }
    EXPECT_EQ(nodeName(ulid('n')), std::nullopt);
    EXPECT_EQ(nodeName(ulid('m')), QStringLiteral("Valve"));
    const QList<LogEntry> warnings =
        logs.withMessage(QStringLiteral("Dropped received change records outside the session's project or schema"));
    // One warning sums up the whole batch and splits the three dropped records by reason: 2 of
    // another project and 1 of an unsupported type.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ((*warnings[0].data)["otherProject"], 2);
    EXPECT_EQ((*warnings[0].data)["unsupportedType"], 1);
}

TEST_F(SyncReceiveApplyTest, TheStreamsEndingsDecideTheOutcome) {
    struct Case {
        const char* name;
        std::function<void(test::ScriptedSyncPeer&)> script;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        {"error frame",
         [](test::ScriptedSyncPeer& p) {
             p.sendText(QStringLiteral(R"({"type":"error","payload":{"message":"server broke"}})"));
         },
         QStringLiteral("server broke")},
        {"malformed frame then completion",
         [this](test::ScriptedSyncPeer& p) {
             p.sendText(QStringLiteral("not json"));
             p.send(complete());
         },
         std::nullopt},
    };
    // The cases share one connection, so neither ending may close it. The malformed frame is
    // skipped and the completion after it ends the session normally.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script(peer);
        const std::exception_ptr error = receive();
        // textOf cannot take a null pointer, so a normal ending is mapped to nullopt before the
        // comparison.
        EXPECT_EQ(error ? std::optional<QString>(textOf(error)) : std::nullopt, c.error);
    }
    // Closed before completion.
    client->close();
    const std::exception_ptr ended = receive();
    ASSERT_TRUE(ended);
    EXPECT_EQ(textOf(ended), QStringLiteral("Sync stream ended unexpectedly"));
}

TEST_F(SyncReceiveApplyTest, AStreamSilentForFortyFiveSecondsTimesOut) {
    // Shared between the test and the running task, so the test can look at the outcome while the
    // receive is still pending.
    auto state = std::make_shared<test::detail::AwaitState<SyncReceiveResult>>();
    // Started directly instead of through receive(), because the test has to move the time forward
    // before the receive finishes. No frame is sent, so the idle time runs from the start.
    QCoro::Task<void> pending =
        test::detail::capture(transfer->receiveAndApplyBatches(
                                  &frames, QPointer<QWebSocket>(client.get()), DateTime::utc(2026, 3, 5, 9),
                                  [] { return false; }, kPeer, kProject, 3),
                              state);
    // One second short of the limit the receive must still be waiting; the next second brings it
    // to exactly 45. The scheduler supplies the time, so the test does not really wait.
    scheduler->advance(std::chrono::seconds(44));
    EXPECT_FALSE(state->done);
    scheduler->advance(std::chrono::seconds(1));
    ASSERT_TRUE(state->done);
    ASSERT_TRUE(state->error);
    EXPECT_EQ(codeOf(state->error), SyncErrorCode::timeout);
    EXPECT_EQ(textOf(state->error), QStringLiteral("Receive stream idle for 45s — peer went silent"));
}

} // namespace
} // namespace tovrin
