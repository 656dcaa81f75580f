// PersonMasterStore::listPeople of a full page (100 people, every fact near its limit) against
// 100 x UserSeal::open + QJsonDocument::fromJson of the same stored blobs, in the same run
// (target: at most 2x); then ExamIdentityStore::bindExamIdentity in milliseconds.
//
// Usage: bench_identity_stores [rounds]

#include "BenchTarget.h"
#include "app/MigrationRunner.h"
#include "next/handoff/identity/ExamIdentityStore.h"
#include "next/handoff/identity/ExaminerProfileStore.h"
#include "next/handoff/identity/PersonMasterStore.h"
#include "platform/UserSeal.h"
#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/repositories/ExamRepository.h"
#include "workflow/repositories/IncidentRepository.h"
#include "workflow/repositories/WorkflowUserRepository.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QVector>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

namespace {

const QString kPassword = QStringLiteral("bench password 1");

// Prints the step that failed with its detail, if there is one, and ends the process with exit
// code 1. As it never returns, callers go on without an else branch.
[[noreturn]] void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "failed: %s %s\n", what, qPrintable(detail));
    std::exit(1);
}

QJsonObject fact(const QString &status, const QString &value, const QString &source,
                 const QString &purpose)
{
    return QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("value"), value},
                       {QStringLiteral("source"), source}, {QStringLiteral("purpose"), purpose}};
}

// Every fact near its limit; numbered so that no two people are alike.
QJsonObject fullFacts(int number)
{
    // The loop first gives each key long filler text; the inserts after it replace some of those
    // entries, so they have to come later. With a tag of one or two digits a filler value is 1991
    // or 1992 characters long, and its source and purpose 491 or 492.
    QJsonObject facts;
    const QString tag = QString::number(number);
    for (const QString &key : personFactKeys())
        facts.insert(key, fact(QStringLiteral("disputed"), QString(1990, QLatin1Char('v')) + tag,
                               QString(490, QLatin1Char('s')) + tag,
                               QString(490, QLatin1Char('p')) + tag));
    // "Person ", the number and 1980 letters make 1988 or 1989 characters, with the number near
    // the front.
    facts.insert(QStringLiteral("preferred_name"),
                 fact(QStringLiteral("reported"), QStringLiteral("Person ") + tag + QString(1980, QLatin1Char('n')),
                      QString(490, QLatin1Char('s')), QString(490, QLatin1Char('p'))));
    // A real calendar date in place of the filler, 1980 being a leap year. The precision "day" set
    // next goes with a date that is complete.
    facts.insert(QStringLiteral("birth_date"), fact(QStringLiteral("reported"), QStringLiteral("1980-02-29"),
                                                    QStringLiteral("id card"), QStringLiteral("identity")));
    facts.insert(QStringLiteral("birth_precision"), fact(QStringLiteral("reported"), QStringLiteral("day"),
                                                         QStringLiteral("id card"), QStringLiteral("identity")));
    facts.insert(QStringLiteral("email"), fact(QStringLiteral("reported"), QStringLiteral("p@example.org"),
                                               QStringLiteral("form"), QStringLiteral("contact")));
    return facts;
}

// Stores one account with the given roles and returns the id found in the record after the save.
// The hash is passed in ready-made, so one computation serves both accounts.
int addUser(const QString &path, const QString &login, const QStringList &roles, const QString &hash)
{
    WorkflowUserRepository users(path);
    WorkflowUserRecord record;
    record.login_name = login;
    record.display_name = login;
    record.password = kPassword;
    record.password_hash = hash;
    record.password_salt = QStringLiteral("salt");
    QString error;
    if (!users.save(record, roles, error))
        fail("user", error);
    return record.workflow_user_id;
}

// Reads the sealed profiles straight from the table, past the store. The query does not choose
// among revisions, so it gives the latest blobs only while each person has a single stored
// version, as is the case here.
QVector<QByteArray> storedLatestBlobs(const QString &path)
{
    QVector<QByteArray> blobs;
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT protected_profile FROM office_person_versions ORDER BY person_uuid "
                           "LIMIT 100;", -1, &s, nullptr);
    // The column pointer is valid only until the next step, so the QByteArray constructor's deep
    // copy is needed.
    while (sqlite3_step(s) == SQLITE_ROW)
        blobs.append(QByteArray(static_cast<const char *>(sqlite3_column_blob(s, 0)),
                                sqlite3_column_bytes(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return blobs;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // At least one round, because the best times and the later median need a sample.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;

    QTemporaryDir dir;
    if (!dir.isValid())
        fail("temporary folder");
    // Both folders are set before the migrations, the sign-in and the first save, so that code
    // reading these variables finds the temporary folder.
    qputenv("KESTRILON_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
    const QString path = dir.filePath(QStringLiteral("Kestrilon.db"));
    MigrationRunner::initEmbeddedResources();
    {
        MigrationRunner runner(path, nullptr);
        runner.registerEmbeddedMigrations();
        const MigrationRunResult result = runner.run();
        // The runner's connection is closed before the repositories and the service open the same
        // file.
        runner.close();
        if (!result.ok)
            fail("migrations", result.message);
    }
    const QString hash = WorkflowPasswordHash::hash(kPassword);
    addUser(path, QStringLiteral("admin"), {QStringLiteral("admin")}, hash);
    // This id is kept: the examiner's account is looked up by it below, and each exam identity is
    // bound to it.
    const int examiner = addUser(path, QStringLiteral("examiner"), {QStringLiteral("examiner")}, hash);

    WorkflowService service(path);
    // The stores below are built on this same service, so the sign-in comes before their first
    // use.
    if (!service.login(QStringLiteral("admin"), kPassword).ok)
        fail("sign-in");
    PersonMasterStore persons(&service);
    QStringList uuids;
    // Each call passes an empty id and gets the new person's id back through uuid. The ids are
    // kept in the order of saving, whereas the blobs are read in the order of the ids.
    for (int i = 0; i < 100; ++i) {
        QString uuid;
        QString error;
        if (!persons.savePerson(fullFacts(i), QString(), 0, uuid, error))
            fail("save", error);
        uuids.append(uuid);
    }
    const QVector<QByteArray> blobs = storedLatestBlobs(path);
    qint64 blobBytes = 0;
    for (const QByteArray &blob : blobs)
        blobBytes += blob.size();
    std::printf("page: %d people, %lld sealed bytes\n", int(blobs.size()), static_cast<long long>(blobBytes));

    // -1 stands for no round measured yet; the comparisons at the end of a round accept the first
    // time because of it.
    qint64 bestList = -1;
    qint64 bestOpen = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        QJsonArray page;
        QString error;
        // The page must hold all 100 people, or the two timings would cover different amounts of
        // work.
        if (!persons.listPeople(page, error, 0) || page.size() != 100)
            fail("list", error);
        const qint64 list = timer.nsecsElapsed();

        timer.restart();
        int opened = 0;
        for (const QByteArray &blob : blobs) {
            std::optional<QByteArray> plain = UserSeal::open(blob);
            if (!plain)
                fail("open");
            const QJsonDocument document = QJsonDocument::fromJson(*plain);
            // The wipe belongs to the timed work and has to follow the parse, which still reads
            // these bytes.
            UserSeal::wipe(*plain);
            // Counting the objects puts the parse result to use; the count is checked only after
            // the time is taken, so the check costs the measurement nothing.
            opened += document.isObject() ? 1 : 0;
        }
        const qint64 open = timer.nsecsElapsed();
        if (opened != 100)
            fail("parse");
        std::printf("round %d: listPeople %.2f ms, open+parse %.2f ms, ratio %.2f\n", round + 1,
                    list / 1e6, open / 1e6, double(list) / double(open));
        // The two minima are kept apart and may come from different rounds: a best list time of 10
        // ms in round 3 and a best open time of 6 ms in round 5 give a final ratio of 1.67.
        if (bestList < 0 || list < bestList)
            bestList = list;
        if (bestOpen < 0 || open < bestOpen)
            bestOpen = open;
    }
    {
        // Where the time goes: the facts rules alone, and reading the page's rows alone.
        QVector<QJsonObject> parsed;
        // Opens and parses the page once more before the timer starts, so that the next figure
        // holds the rules alone.
        for (const QByteArray &blob : blobs) {
            std::optional<QByteArray> plain = UserSeal::open(blob);
            parsed.append(QJsonDocument::fromJson(*plain).object().value(QLatin1String("facts")).toObject());
        }
        QElapsedTimer timer;
        timer.start();
        // qAsConst stops the range loop from detaching the vector, which could add a copy to the
        // timed span.
        for (const QJsonObject &facts : qAsConst(parsed)) {
            if (!validatePersonFacts(facts))
                fail("rules");
        }
        const qint64 rules = timer.nsecsElapsed();
        // From here the time includes opening the connection and preparing the statement, not just
        // stepping through the rows.
        timer.restart();
        qint64 bytes = 0;
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_stmt *s = nullptr;
        // The subquery picks each person's highest revision. With one revision per person the
        // result is the same 100 rows as before, at the cost of one more lookup per row.
        sqlite3_prepare_v2(db, "SELECT p.person_uuid,p.revision,p.protected_profile FROM "
                               "office_person_versions p WHERE revision=(SELECT MAX(q.revision) FROM "
                               "office_person_versions q WHERE q.person_uuid=p.person_uuid) ORDER BY "
                               "p.person_uuid LIMIT 100 OFFSET 0;", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            bytes += sqlite3_column_bytes(s, 2);
        sqlite3_finalize(s);
        sqlite3_close(db);
        std::printf("parts: facts rules %.2f ms, reading the rows on a new connection %.2f ms (%lld bytes)\n",
                    rules / 1e6, timer.nsecsElapsed() / 1e6, static_cast<long long>(bytes));
    }
    std::printf("best: listPeople %.2f ms, open+parse %.2f ms, ratio %.2f (target <= 2)%s\n",
                bestList / 1e6, bestOpen / 1e6, double(bestList) / double(bestOpen),
                BenchTarget::missed(double(bestList) / double(bestOpen) <= 2));

    // Freezes: one incident, one linked participant and one exam per round.
    ExaminerProfileStore profiles(&service);
    QString error;
    // Finds the account's uuid from the numeric user id and runs at once, so the result can be
    // const. Without a matching row it is an empty string. The text is copied into a QString
    // before finalize makes the column pointer invalid.
    const QString account = [&] {
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "SELECT account_uuid FROM workflow_account_identities WHERE workflow_user_id=?1",
                           -1, &s, nullptr);
        sqlite3_bind_int(s, 1, examiner);
        QString text;
        if (sqlite3_step(s) == SQLITE_ROW)
            text = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return text;
    }();
    // Every field first gets 1000 letters; valid_until is then replaced by a date, so the order
    // matters.
    QJsonObject fields;
    for (const QString &key : examinerProfileFieldKeys())
        fields.insert(key, QString(1000, QLatin1Char('f')));
    fields.insert(QStringLiteral("valid_until"), QStringLiteral("2030-01-01"));
    if (!profiles.saveExaminerProfile(account, 0, fields, error))
        fail("profile", error);

    IncidentRepository incidents(path);
    CasePersonRepository casePersons(path);
    ExamRepository exams(path);
    ExamIdentityStore identities(&service);
    QVector<double> binds;
    // At most 10, even with more rounds. Each freeze takes the next saved person, so the index
    // into the 100 ids stays in range.
    const int freezes = std::min(rounds, 10);
    for (int round = 0; round < freezes; ++round) {
        IncidentRecord incident;
        incident.case_number = QStringLiteral("B-%1").arg(round);
        incident.incident_title = incident.case_number;
        incident.incident_type = QStringLiteral("theft");
        incident.allegation_summary = QStringLiteral("Missing cash");
        incident.case_status = QStringLiteral("open");
        // The order of the inserts matters: the participant needs the incident's id, and the link
        // and the exam need both ids. They are read from the records after each insert.
        if (!incidents.insert(incident, error))
            fail("incident", error);
        CasePersonRecord participant;
        participant.incident_id = incident.incident_id;
        participant.first_name = QStringLiteral("P");
        participant.last_name = QString::number(round);
        participant.person_role = QStringLiteral("examinee");
        if (!casePersons.insert(participant, error))
            fail("participant", error);
        // Every person was saved exactly once, hence revision 1.
        if (!persons.linkPersonToCase(uuids.at(round), 1, incident.incident_id,
                                      participant.case_person_id, error))
            fail("link", error);
        ExamRecord exam;
        exam.incident_id = incident.incident_id;
        exam.case_person_id = participant.case_person_id;
        exam.exam_status = QStringLiteral("draft");
        if (!exams.insert(exam, error))
            fail("exam", error);
        QJsonObject preview;
        // The preview is passed on to bindExamIdentity, so it has to come first; it is made before
        // the timer starts and does not count.
        if (!identities.previewExamIdentity(incident.incident_id, exam.exam_id, preview, error))
            fail("preview", error);
        QElapsedTimer timer;
        timer.start();
        if (!identities.bindExamIdentity(incident.incident_id, exam.exam_id, examiner, preview, error))
            fail("bind", error);
        binds.append(timer.nsecsElapsed() / 1e6);
        std::printf("bindExamIdentity %d: %.2f ms\n", round + 1, binds.last());
    }
    // After sorting, the first entry is the best time. With 10 freezes the median is index 5, the
    // upper of the two middle values.
    std::sort(binds.begin(), binds.end());
    std::printf("bindExamIdentity: median %.2f ms, best %.2f ms over %d freezes\n",
                binds.at(binds.size() / 2), binds.first(), int(binds.size()));
    return 0;
}
