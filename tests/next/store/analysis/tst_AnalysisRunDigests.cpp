/*
 * Checks the digest that identifies a run's resolved events and the helpers for compact JSON text
 * and SHA-256. The expected byte stream is assembled here by hand with putText and putInt, so the
 * encoder is compared with an independent copy of the layout and not with itself. Further tests
 * show which event fields count towards the digest and that events keep it after a trip through
 * the database. A change to the order, width or choice of fields changes every digest and fails
 * here first.
 */
#include "next/store/analysis/AnalysisRunDigests.h"

#include "evidence/JsonDigest.h"
#include "workflow/repositories/ExamQuestionEventRepository.h"
#include "WorkflowTestDatabase.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QtEndian>
#include <QtTest>

namespace {

// No two integer fields are equal in both event 1 and event 2, so writing two of them in the wrong
// order changes the expected stream.
ExamQuestionEventRecord makeEvent(int sequence)
{
    ExamQuestionEventRecord e;
    e.exam_id = 3;
    e.legacy_session_id = 17;
    e.chart_id = 1;
    e.sequence_no = sequence;
    e.question_id = 40 + sequence;
    e.legacy_question_id = 900 + sequence;
    e.issue_id = 2;
    e.asked_package_no = 100 * sequence;
    e.answered_package_no = 100 * sequence + 25;
    e.marker_package_no = 0; // none: stored as NULL, read back as 0
    e.question_type = QStringLiteral("relevant");
    e.actual_wording_used = QStringLiteral("Did you take the ring?");
    e.answer_text = QStringLiteral("No");
    e.capture_state = QStringLiteral("captured");
    e.asked_at = QStringLiteral("2026-01-02 03:04:05");
    e.answered_at = QString(); // null: never answered
    return e;
}

// The length is in bytes, not characters, and the units are big-endian UTF-16: No becomes 00 00 00
// 04 00 4e 00 6f. A null text has size 0 and becomes four zero bytes, the same as an empty one.
void putText(QByteArray &out, const QString &text)
{
    char length[4];
    qToBigEndian<quint32>(quint32(text.size() * 2), length);
    out.append(length, 4);
    for (const QChar c : text) {
        char unit[2];
        qToBigEndian<quint16>(c.unicode(), unit);
        out.append(unit, 2);
    }
}

void putInt(QByteArray &out, qint32 value)
{
    char bytes[4];
    qToBigEndian<qint32>(value, bytes);
    out.append(bytes, 4);
}

// The stream as its description lays it out, written by hand.
QByteArray expectedStream(const QVector<ExamQuestionEventRecord> &events)
{
    QByteArray out;
    putText(out, QStringLiteral("resolved-analysis-events-1"));
    // The event count takes eight bytes, unlike the four-byte integers of the events themselves.
    char count[8];
    qToBigEndian<qint64>(events.size(), count);
    out.append(count, 8);
    for (const ExamQuestionEventRecord &e : events) {
        // The order of these ten integers and of the six texts after them is part of the format.
        for (int v : {e.exam_id, e.legacy_session_id, e.chart_id, e.sequence_no, e.question_id,
                      e.legacy_question_id, e.issue_id, e.asked_package_no, e.answered_package_no,
                      e.marker_package_no})
            putInt(out, v);
        for (const QString &t : {e.question_type, e.actual_wording_used, e.answer_text,
                                 e.capture_state, e.asked_at, e.answered_at})
            putText(out, t);
    }
    return out;
}

QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}

class tst_AnalysisRunDigests : public QObject
{
    Q_OBJECT

private slots:
    void streamLayout()
    {
        const QVector<ExamQuestionEventRecord> events{makeEvent(1), makeEvent(2)};
        QCOMPARE(resolvedAnalysisEventsStream(events), expectedStream(events));
        QCOMPARE(resolvedAnalysisEvents(events), sha(expectedStream(events)));
        // An empty list still has the tag and a zero count, so its digest differs from that of no
        // bytes at all.
        QCOMPARE(resolvedAnalysisEvents({}), sha(expectedStream({})));
        // A null text is the count 0, never the null marker.
        QVector<ExamQuestionEventRecord> nullTexts(1);
        // QDataStream writes a null QString as ff ff ff ff, which would set null apart from empty.
        // The next check rules that marker out.
        QVERIFY(nullTexts.first().answered_at.isNull());
        QVERIFY(!resolvedAnalysisEventsStream(nullTexts).contains(QByteArray("\xff\xff\xff\xff", 4)));
        // Length of the tag, its 26 characters at two bytes each, the count, ten integers and six
        // empty texts: 4 + 52 + 8 + 40 + 24 = 128 bytes.
        QCOMPARE(resolvedAnalysisEventsStream(nullTexts).size(), 4 + 52 + 8 + 10 * 4 + 6 * 4);
    }

    // Ids, notes, marker time and row timestamps may differ without changing the digest; answer
    // text and sequence number may not.
    void whatIsLeftOut()
    {
        QVector<ExamQuestionEventRecord> a{makeEvent(1), makeEvent(2)};
        QVector<ExamQuestionEventRecord> b = a;
        b[0].event_id = 77;
        b[1].operator_marker_time = QStringLiteral("12:00");
        b[1].capture_note = QStringLiteral("note");
        b[0].created_at = QStringLiteral("x");
        b[0].updated_at = QStringLiteral("y");
        // The original is null here, so this also shows that null and empty digest alike.
        b[1].answered_at = QStringLiteral("");
        QCOMPARE(resolvedAnalysisEvents(b), resolvedAnalysisEvents(a));
        b[1].answer_text = QStringLiteral("Yes");
        QVERIFY(resolvedAnalysisEvents(b) != resolvedAnalysisEvents(a));
        // Starts again from the original so that the next difference comes from the sequence
        // number alone.
        b = a;
        b[1].sequence_no = 5;
        QVERIFY(resolvedAnalysisEvents(b) != resolvedAnalysisEvents(a));
        std::swap(b[0], b[1]);
        QVERIFY(resolvedAnalysisEvents(b) != resolvedAnalysisEvents(a));
    }

    // Events read back from their table digest as the run's events did before they were stored.
    void storedEventsDigestAlike()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        WorkflowTestDatabase db;
        ExamQuestionEventRepository repository(db.path());
        QVector<ExamQuestionEventRecord> run{makeEvent(1), makeEvent(2)};
        // The second event has a null answer, so the digest must not depend on whether the table
        // gives it back as null or empty.
        run[1].answer_text = QString();
        for (ExamQuestionEventRecord &e : run) {
            // Inserts a copy, so run stays as it was before storage.
            ExamQuestionEventRecord stored = e;
            QString error;
            QVERIFY2(repository.insert(stored, error), qPrintable(error));
        }
        QVector<ExamQuestionEventRecord> readBack;
        QString error;
        QVERIFY2(repository.listByExam(3, readBack, error), qPrintable(error));
        QCOMPARE(readBack.size(), 2);
        QCOMPARE(resolvedAnalysisEvents(readBack), resolvedAnalysisEvents(run));
    }

    void compactTextAndDigests()
    {
        QJsonObject o;
        // Inserted out of order on purpose: QJsonObject keeps its members sorted by key, so alpha
        // comes first in the text.
        o.insert(QStringLiteral("zeta"), 1.5);
        o.insert(QStringLiteral("alpha"), QStringLiteral("é \"q\""));
        o.insert(QStringLiteral("list"), QJsonArray{1, true, QJsonValue()});
        const QString text = compactJsonText(o);
        QCOMPARE(text, QStringLiteral("{\"alpha\":\"é \\\"q\\\"\",\"list\":[1,true,null],\"zeta\":1.5}"));
        // jsonDigest has to equal the hash of the compact text's UTF-8 bytes, so either way of
        // computing it may be used for the same object.
        QCOMPARE(sha256HexOfBytes(text.toUtf8()), jsonDigest(o));
        QCOMPARE(sha256HexOfBytes(QByteArray()),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        QCOMPARE(compactJsonText(QJsonObject()), QStringLiteral("{}"));
    }
};

QTEST_GUILESS_MAIN(tst_AnalysisRunDigests)
#include "tst_AnalysisRunDigests.moc"
