#pragma once

// Shared by the exam summary export and page tests: a frozen exam whose intake, dossier and
// questions carry texts that must never reach an export, with one saved analysis.

#include "tests/next/AnalysisTestSupport.h"

#include "next/intake/ExamineeIntake.h"

#include <QDir>
#include <QProcess>

namespace SummaryTest {

using KestrilonNext::Store;

const QString privateIntakeValue = QStringLiteral("Haifa");
const QString dossierText = QStringLiteral("Van seen at 21:40");
const QString scriptQuestion = QStringLiteral("<script>alert(1)</script>");

struct Exam
{
    StoreTest::Scene scene;
    QString analysisId;
    QJsonObject analysis;
};

inline QJsonObject dossierEntry(const QString &sourceId)
{
    return QJsonObject{{"contract", "case-dossier-entry-1"}, {"kind", "event"},          {"status", "reported"},
                       {"scope", "case_shared"},             {"source_id", sourceId},     {"text", dossierText},
                       {"time_precision", "approximate"},    {"event_time", "early May"}, {"related_ids", QJsonArray()},
                       {"use_confirmed", true}};
}

inline void saveIntake(Store &store, const StoreTest::Scene &scene)
{
    QJsonObject fields = KestrilonNext::defaultIntakeFields();
    fields.insert("preferred_name", QJsonObject{{"state", "reported"}, {"value", privateIntakeValue},
                                                {"source_reference", "Interview 3"}, {"purpose", "Addressing"}});
    const QJsonObject intake{{"contract", "examinee-intake-1"}, {"reference", "Interview 3, room B"},
                             {"revision_reason", QString()},    {"fields", fields},
                             {"use_confirmed", true}};
    store.saveExamineeIntake(scene.caseId, scene.personId, intake, "Examiner A", QString());
}

// Dossier and intake first (their saves reset preparation), then a script-like question and two
// plain ones, frozen, and one analysis of a recording over them.
inline Exam frozenExam(Store &store, const QString &recordingPath)
{
    Exam exam;
    exam.scene = StoreTest::makeScene(store);
    store.saveCaseDossierEntry(exam.scene.caseId, dossierEntry(exam.scene.sourceId), "Examiner A");
    saveIntake(store, exam.scene);
    store.addManualQuestion(exam.scene.examId, StoreTest::manualQuestion(scriptQuestion));
    PlanTest::freezeManual(store, exam.scene, 2);
    exam.analysis = AnalysisTest::importedAnalysis(store, exam.scene.examId, recordingPath);
    exam.analysisId = store.saveAnalysis(exam.scene.examId, exam.analysis);
    return exam;
}

// An analysis of another engine, stored as an import of an experimental engine would be.
inline QString saveExperimental(Store &store, const QString &examId, QJsonObject payload)
{
    payload.insert("engine", "descriptive-signals-experimental");
    return store.insertRecord("analyses", payload, {"exam_id", "source_digest", "created_at"},
                              {examId, payload.value("source_digest").toString(), "2026-12-14T07:00:00.000Z"});
}

// Runs a program and answers its standard output; "<failed>" when it did not run cleanly.
inline QByteArray run(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return "<failed>";
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return "<failed>";
    return process.readAllStandardOutput();
}

// grep -c of the private texts in a file (pdftotext first for a PDF): "0" when none is there.
inline QString privateTextCount(const QString &path)
{
    QByteArray text;
    if (path.endsWith(".pdf")) {
        // On one line: the page's wraps would hide a text that pdftotext breaks over two.
        text = run("pdftotext", {path, "-"}).simplified();
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return "<unreadable>";
        text = file.readAll();
    }
    return QString::fromUtf8(run("grep", {"-c", "-e", privateIntakeValue, "-e", "Van seen"}, text)).trimmed();
}

// Every name in a folder, dot names included, sorted.
inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}
