#pragma once

// An examination of the edition with a saved descriptive analysis, its exam review summary and
// the exact preserved analysis as the summary page would pass them to the graphical evidence
// report; and the poppler tools that read the PDF back.

#include "tests/next/PlanTestSupport.h"
#include "tests/next/RecordingTestSupport.h"
#include "tests/next/StoreTestSupport.h"

#include "next/store/RecordingAnalysis.h"

#include <QFile>
#include <QProcess>

#include <functional>

namespace ReportFixture {

using KestrilonNext::Store;

struct StoredReport
{
    StoreTest::Folders folders;
    QString database;
    std::unique_ptr<Store> store;
    StoreTest::Scene scene;
    QStringList questionIds;
    QString analysisId;
    QJsonObject analysis;
    QJsonObject summary;
};

// A frozen exam of two questions; when `recordingOf` is given, the analysis of the recording it
// makes over the question ids is saved and selected. `beforeFreeze` runs on the draft exam.
inline void make(StoredReport &r, const std::function<QJsonObject(const QStringList &)> &recordingOf,
                 const std::function<void(Store &, const StoreTest::Scene &)> &beforeFreeze = {})
{
    r.database = r.folders.path(QStringLiteral("case.ksnext"));
    r.store = StoreTest::openStore(r.database);
    r.scene = StoreTest::makeScene(*r.store);
    if (beforeFreeze)
        beforeFreeze(*r.store, r.scene);
    PlanTest::freezeManual(*r.store, r.scene, 2);
    r.questionIds = PlanTest::currentQuestionIds(*r.store, r.scene.examId);
    if (recordingOf) {
        const QJsonObject analysis = KestrilonNext::analyzeRecordingV1(recordingOf(r.questionIds), r.questionIds);
        r.analysisId = r.store->saveAnalysis(r.scene.examId, analysis);
        r.analysis = r.store->loadRecord(QStringLiteral("analyses"), r.analysisId);
    }
    r.summary = r.store->examReviewSummary(r.scene.examId, r.analysisId);
}

inline QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1))
        return QStringLiteral("<%1 did not finish>").arg(program);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// pdftotext of one page (1-based), or of the whole document for page 0.
inline QString pdfText(const QString &path, int page = 0)
{
    QStringList arguments;
    if (page > 0)
        arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    return run(QStringLiteral("pdftotext"), arguments << path << QStringLiteral("-"));
}

inline int pdfPages(const QString &path)
{
    const QString info = run(QStringLiteral("pdfinfo"), {path});
    const int at = info.indexOf(QStringLiteral("Pages:"));
    return at < 0 ? -1 : info.mid(at + 6).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
}

template <typename Call>
QString failure(Call &&call)
{
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

}
