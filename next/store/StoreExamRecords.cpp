/*
 * Stores the case, person, source, assertion and exam records, and links persons to cases as
 * participants. Where input is checked, the checks run before the StoreTransaction opens, so a
 * refused record throws with nothing written. The id from insertRecord is returned once the commit
 * is done. Adding an assertion reaches further than its own row: it sends the case's draft and
 * ready exams back to draft, the state that requireDraftExam demands.
 */
#include "next/store/Store.h"

#include "evidence/KestrilonNextError.h"
#include "next/intake/PrivateWorkflowRecords.h"
#include "next/store/StoreTransaction.h"
#include "next/workspace/ExamSetup.h"

namespace KestrilonNext {

namespace {

// Missing keys and non-text values count as blank.
bool isBlank(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return !value.isString() || value.toString().trimmed().isEmpty();
}

}

// Matching is exact, so "English" or "en" comes back unchanged, and an unknown language is passed
// through rather than refused.
QString normalizeDraftLanguage(const QString &language)
{
    if (language == QLatin1String("english"))
        return QStringLiteral("en");
    if (language == QLatin1String("hebrew"))
        return QStringLiteral("he");
    return language;
}

QString Store::createCase(const QJsonObject &record)
{
    if (isBlank(record, "title"))
        throw Error(QStringLiteral("Case title is required"));
    StoreTransaction transaction(*this);
    const QString id = insertRecord(QStringLiteral("cases"), record);
    transaction.commit();
    return id;
}

QString Store::createPerson(const QJsonObject &record)
{
    if (isBlank(record, "name"))
        throw Error(QStringLiteral("Name is required"));
    if (isBlank(record, "language"))
        throw Error(QStringLiteral("Language is required"));
    StoreTransaction transaction(*this);
    const QString id = insertRecord(QStringLiteral("persons"), record);
    transaction.commit();
    return id;
}

QString Store::addSource(const QString &caseId, const QJsonObject &source)
{
    // This test comes before the reference check, so a private workflow record is refused with
    // this message even when its reference is blank too.
    if (isPrivateWorkflowRecord(source))
        throw Error(QStringLiteral("Use the governed private-workflow evidence API"));
    if (isBlank(source, "reference"))
        throw Error(QStringLiteral("Source reference is required"));
    StoreTransaction transaction(*this);
    const QString id = insertRecord(QStringLiteral("sources"), source, {QStringLiteral("case_id")}, {caseId});
    transaction.commit();
    return id;
}

QString Store::addAssertion(const QString &caseId, const QString &sourceId, const QJsonObject &assertion)
{
    // The stored source decides whether it is private; nothing the caller puts in the assertion
    // can change that answer.
    const QJsonObject source = loadRecord(QStringLiteral("sources"), sourceId);
    if (isPrivateWorkflowRecord(source))
        throw Error(QStringLiteral("Private workflow evidence is not an allegation/question source"));
    if (assertion.value(QStringLiteral("contract")).toString() == QLatin1String("case-dossier-entry-1"))
        throw Error(QStringLiteral("Use governed dossier entry saving for structured dossier records"));
    if (isBlank(assertion, "text"))
        throw Error(QStringLiteral("Assertion text required"));
    static const QStringList statuses = {QStringLiteral("reported"), QStringLiteral("corroborated"),
                                         QStringLiteral("disputed"), QStringLiteral("refuted"),
                                         QStringLiteral("unknown")};
    // There is no default status: a missing key is not a string and is refused, as is "Reported",
    // because the comparison is case-sensitive.
    const QJsonValue status = assertion.value(QStringLiteral("status"));
    if (!status.isString() || !statuses.contains(status.toString()))
        throw Error(QStringLiteral("Explicit assertion status required"));

    // The insert and the three statements after it share one transaction, so the assertion cannot
    // be stored while open exams keep their old confirmations and approvals.
    StoreTransaction transaction(*this);
    const QString id = insertRecord(QStringLiteral("assertions"), assertion,
                                    {QStringLiteral("case_id"), QStringLiteral("source_id")}, {caseId, sourceId});
    // What the open examinations of the case were reviewed against has changed.
    execute(QStringLiteral("DELETE FROM preparations WHERE exam_id IN "
                           "(SELECT id FROM exams WHERE case_id=? AND state IN ('draft','ready'))"),
            {caseId});
    execute(QStringLiteral("UPDATE questions SET approved_digest=NULL WHERE exam_id IN "
                           "(SELECT id FROM exams WHERE case_id=? AND state IN ('draft','ready'))"),
            {caseId});
    // A ready exam at revision 4 becomes a draft at revision 5, so a transitionExam call still
    // holding 4 is refused as stale. Exams in rehearsal, paused, completed or aborted are left
    // untouched.
    execute(QStringLiteral("UPDATE exams SET state='draft',revision=revision+1 "
                           "WHERE case_id=? AND state IN ('draft','ready')"),
            {caseId});
    transaction.commit();
    return id;
}

QString Store::createExam(const QString &caseId, const QString &personId, const QJsonObject &exam)
{
    const QString setupKey = QStringLiteral("setup");
    // A setup key holding null still counts as present, and is then refused below because null is
    // not an object.
    const bool hasSetup = exam.contains(setupKey);
    if (hasSetup) {
        if (!exam.value(setupKey).isObject()
            || exam.value(QStringLiteral("mode")).toString() != QLatin1String("development_rehearsal")
            || !exam.value(QStringLiteral("mode")).isString())
            throw Error(QStringLiteral("Exam setup requires isolated development mode"));
        validateExamSetup(exam.value(setupKey).toObject());
        // The query has no case filter, so a rehearsal in another case blocks this too, and a
        // paused one counts as active.
        if (!queryRow(QStringLiteral("SELECT id FROM exams WHERE state IN ('rehearsal','paused') LIMIT 1")).isEmpty())
            throw Error(QStringLiteral("Stop the active rehearsal before creating an exam"));
    }
    StoreTransaction transaction(*this);
    // With OR IGNORE, a link that already exists does not make a second exam for the same person
    // and case fail.
    if (hasSetup)
        execute(QStringLiteral("INSERT OR IGNORE INTO participants(case_id,person_id) VALUES(?,?)"), {caseId, personId});
    const QString id = insertRecord(QStringLiteral("exams"), exam,
                                    {QStringLiteral("case_id"), QStringLiteral("person_id")}, {caseId, personId});
    transaction.commit();
    return id;
}

void Store::linkParticipant(const QString &caseId, const QString &personId)
{
    StoreTransaction transaction(*this);
    execute(QStringLiteral("INSERT OR IGNORE INTO participants VALUES(?,?)"), {caseId, personId});
    // The audit entry is written even when the link already existed and the insert changed
    // nothing.
    appendAudit(caseId, QStringLiteral("link_participant"));
    transaction.commit();
}

void Store::requireDraftExam(const QString &examId)
{
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    if (exam.value(QStringLiteral("state")).toString() != QLatin1String("draft"))
        throw Error(QStringLiteral("Operation requires a draft exam"));
}

}
