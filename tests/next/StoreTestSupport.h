#pragma once

// Shared by the edition store tests: temporary data and key folders, a store on a fresh
// database, and the few records most tests need.

#include "evidence/KestrilonNextError.h"
#include "next/store/Store.h"
#include "next/store/StoreTransaction.h"
#include "tests/SqliteShell.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace StoreTest {

using KestrilonNext::Store;

// Points the data and key folders at a temporary folder for as long as it lives.
class Folders
{
public:
    Folders()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("data"));
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        useKey(QStringLiteral("keys"));
    }
    ~Folders()
    {
        qunsetenv("KESTRILON_DATA_DIR");
        qunsetenv("KESTRILON_KEY_DIR");
    }
    // Switches to another user's sealing key (a key folder of its own).
    void useKey(const QString &name) { qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_dir.filePath(name))); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

inline QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// Runs the call and answers the message of the KestrilonNext::Error it raised, or
// "<no error>" when it returned.
template <typename Call>
QString messageOf(Call &&call)
{
    try {
        call();
    } catch (const KestrilonNext::Error &error) {
        return errorText(error);
    }
    return QStringLiteral("<no error>");
}

inline std::unique_ptr<Store> openStore(const QString &path, KestrilonNext::StoreAccessGuard guard = {})
{
    auto store = std::make_unique<Store>(std::move(guard));
    store->open(path, false);
    return store;
}

// Runs the real sqlite3 on the file; answers its standard output.
inline QString sqlite(const QString &database, const QString &sql)
{
    return sqliteshell::query(database, sql, {QStringLiteral("-batch")});
}

inline QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

inline QJsonObject person(const QString &name = QStringLiteral("Dana Levi"), const QString &language = QStringLiteral("en"))
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("language"), language}};
}

inline QJsonObject caseRecord(const QString &title = QStringLiteral("Warehouse shortfall"))
{
    return QJsonObject{{QStringLiteral("title"), title}};
}

inline QJsonObject source(const QString &reference = QStringLiteral("Report 17"))
{
    return QJsonObject{{QStringLiteral("reference"), reference}, {QStringLiteral("verification"), QStringLiteral("unverified")}};
}

inline QJsonObject assertion(const QString &action = QStringLiteral("drive the car"),
                             const QString &timeScope = QStringLiteral("last week"),
                             const QString &status = QStringLiteral("reported"))
{
    return QJsonObject{{QStringLiteral("text"), QStringLiteral("The van was driven")},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("action"), action},
                       {QStringLiteral("time_scope"), timeScope}};
}

inline QJsonObject examSetup()
{
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("exam-setup-1")},
        {QStringLiteral("purpose"), QStringLiteral("specific_event")},
        {QStringLiteral("country_code"), QStringLiteral("IL")},
        {QStringLiteral("region"), QString()},
        {QStringLiteral("examinee_language"), QStringLiteral("en")},
        {QStringLiteral("commission_reference"), QStringLiteral("REQ-1")},
        {QStringLiteral("scope"), QStringLiteral("The van on 3 May")},
        {QStringLiteral("consent_procedure_reference"), QStringLiteral("CP-2")},
        {QStringLiteral("recording_procedure_reference"), QStringLiteral("RP-3")},
        {QStringLiteral("accommodations"), QString()},
        {QStringLiteral("intended_recipients"), QStringLiteral("Case officer")},
        {QStringLiteral("actor"), QStringLiteral("Examiner A")},
        {QStringLiteral("planning_confirmed"), true},
    };
}

// A case with one source, one examinee linked to it and one draft examination.
struct Scene
{
    QString caseId;
    QString personId;
    QString sourceId;
    QString examId;
};

inline Scene makeScene(Store &store, const QString &language = QStringLiteral("en"))
{
    Scene scene;
    scene.caseId = store.createCase(caseRecord());
    scene.personId = store.createPerson(person(QStringLiteral("Dana Levi"), language));
    scene.sourceId = store.addSource(scene.caseId, source());
    store.linkParticipant(scene.caseId, scene.personId);
    scene.examId = store.createExam(scene.caseId, scene.personId,
                                    QJsonObject{{QStringLiteral("title"), QStringLiteral("Development exam")}});
    return scene;
}

inline QJsonObject manualQuestion(const QString &text = QStringLiteral("Did you take the van?"),
                                  const QString &type = QStringLiteral("relevant"))
{
    return QJsonObject{{QStringLiteral("text"), text},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("basis"), QStringLiteral("Report 17, approved template 4")}};
}

inline qlonglong revisionOf(Store &store, const QString &examId)
{
    return store.queryRow(QStringLiteral("SELECT revision FROM exams WHERE id=?"), {examId}).value(0).toLongLong();
}

inline QString stateOf(Store &store, const QString &examId)
{
    return store.queryRow(QStringLiteral("SELECT state FROM exams WHERE id=?"), {examId}).value(0).toString();
}

inline qlonglong count(Store &store, const QString &sql, const QVariantList &values = {})
{
    return store.queryRow(sql, values).value(0).toLongLong();
}

// Sets an examination's state behind the Store's back, as another run would have left it.
inline void forceState(Store &store, const QString &examId, const QString &state)
{
    store.execute(QStringLiteral("UPDATE exams SET state=? WHERE id=?"), {state, examId});
}


// Objects a person might plant in (or take from) an edition database's schema, as data rows of
// (row name, statements for sqlite3, the object a refusal names).
inline void addPlantedSchemaRows()
{
    QTest::newRow("trigger that deletes audit rows")
        << "CREATE TRIGGER wipe_audit AFTER INSERT ON audit BEGIN DELETE FROM audit; END;" << "trigger wipe_audit";
    QTest::newRow("view") << "CREATE VIEW every_exam AS SELECT * FROM exams;" << "view every_exam";
    QTest::newRow("single-rehearsal guard dropped") << "DROP INDEX single_active_rehearsal;"
                                                    << "index single_active_rehearsal";
    QTest::newRow("extra index") << "CREATE INDEX exams_person ON exams(person_id);" << "index exams_person";
    // Planted by hand (writable_schema) under names near SQLite's own: no name is exempt.
    for (const char *name : {"sqlitewipe", "sqlite0x", "sqlite_x", "SQLITE_x"})
        QTest::addRow("planted trigger %s", name)
            << QStringLiteral("PRAGMA writable_schema=ON; INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql) "
                              "VALUES ('trigger','%1','audit',0,'CREATE TRIGGER \"%1\" AFTER INSERT ON audit BEGIN "
                              "DELETE FROM audit; END');")
                   .arg(QLatin1String(name))
            << QStringLiteral("trigger ") + QLatin1String(name);
    QTest::newRow("statistics table in another letter case")
        << "CREATE TABLE planted(tbl,idx,stat); PRAGMA writable_schema=ON; UPDATE sqlite_master SET "
           "name='Sqlite_stat1', tbl_name='Sqlite_stat1', sql='CREATE TABLE Sqlite_stat1(tbl,idx,stat)' "
           "WHERE name='planted';"
        << "table Sqlite_stat1";
    // A counter that leaves no next id: every audited write would fail.
    QTest::newRow("audit counter at the 64-bit top")
        << "UPDATE sqlite_sequence SET seq=9223372036854775807 WHERE name='audit';" << "sqlite_sequence audit";
}

}
