#include "next/store/NativeOwnerRead.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/Sha256Hex.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/review/store/ExaminerGuideProjection.h"
#include "next/store/NativeOwnerReadSupport.h"
#include "next/store/OwnerStatement.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace KestrilonNext {

namespace OwnerReadSupport {

namespace {

IsolatedViewHook &isolatedViewHook()
{
    static IsolatedViewHook hook;
    return hook;
}

}

void setIsolatedViewHook(IsolatedViewHook hook)
{
    isolatedViewHook() = std::move(hook);
}

}

namespace NativeOwnerRead {

using namespace OwnerReadSupport;

namespace {

const QString descriptiveEngineNativeOwnerReadIsolatedViews = QStringLiteral("descriptive-signals-1");

void callHook(const QString &step, Store *isolated)
{
    if (isolatedViewHook())
        isolatedViewHook()(step, isolated);
}

// Reopens the owner's database file as an isolated read-only Store, runs `body` on it and proves
// afterwards that nothing reached the refusing policy and that the owner and its file are the
// ones the call began with. The reopened Store and the pin go before the call returns or fails.
template <typename Body>
auto withIsolatedStore(Store &owner, const QString &examId, bool sameExamId, Body body) -> decltype(body(owner))
{
    const OwnerToken token = acquire(owner);
    const QJsonObject ownerExam = readExam(owner, token, examId);
    const QFileInfo named(owner.connectionDatabaseName());
    if (!named.exists() || named.isSymLink())
        unavailable();
    const QString canonicalPath = named.canonicalFilePath();
    if (canonicalPath.isEmpty())
        unavailable();
    const PlainDiskFile pin = requirePlainDiskFile(canonicalPath);
    callHook(QStringLiteral("pinned"), nullptr);

    bool consulted = false;
    Store isolated(StoreAccessGuard(), owner.officePolicy() ? readOnlyProjectionPolicy(consulted) : StoreOfficePolicy());
    isolated.openIsolatedReadOnly(canonicalPath);
    const QJsonObject exam = isolated.loadRecord(QStringLiteral("exams"), examId);
    if ((sameExamId && exam.value(QStringLiteral("id")) != QJsonValue(examId))
        || exam.value(QStringLiteral("person_id")) != ownerExam.value(QStringLiteral("person_id"))
        || exam.value(QStringLiteral("case_id")) != ownerExam.value(QStringLiteral("case_id")))
        unavailable();

    auto view = body(isolated);
    callHook(QStringLiteral("read"), &isolated);

    // A builder that reached the refusing policy fails the view even if it caught the refusal.
    if (consulted)
        unavailable();
    verify(owner, token);
    if (QFileInfo(owner.connectionDatabaseName()).canonicalFilePath() != canonicalPath)
        unavailable();
    return view;
}

}

IsolatedAnalysisView readIsolatedAnalysisView(Store &store, const QString &examId, const QString &analysisId,
                                              const QString &analysisDigest, bool readAnalysisPart)
{
    return withIsolatedStore(store, examId, true, [&](Store &isolated) {
        // The summary and the guide open the same records: each once.
        const Store::ReadScope memo(isolated);
        IsolatedAnalysisView view;
        QJsonObject summary;
        if (readAnalysisPart) {
            if (analysisId.isEmpty() || !isSha256HexValue(QJsonValue(analysisDigest)))
                unavailable();
            const QVariantList row =
                isolated.queryRow(QStringLiteral("SELECT payload,source_digest FROM analyses WHERE id=? AND exam_id=?"),
                                  {analysisId, examId});
            if (row.size() != 2)
                unavailable();
            QJsonObject payload = unprotectRecordPayload(row.at(0).toByteArray());
            if (jsonDigest(payload) != analysisDigest)
                unavailable();
            // A NULL column reads as empty text and never equals a stored digest.
            if (row.at(1).isNull() || row.at(1).toString() != payload.value(QStringLiteral("source_digest")).toString())
                unavailable();
            const auto requireAttributedSnapshot = [&](const QJsonObject &attribution) {
                if (attribution.isEmpty())
                    unavailable();
                const QJsonObject binding = attribution.value(QStringLiteral("source_binding")).toObject();
                readFrozenSnapshot(isolated, examId, binding.value(QStringLiteral("snapshot_id")).toString(),
                                   binding.value(QStringLiteral("snapshot_digest")).toString());
            };
            // The summary verifies the attribution of the same preserved recording, read in the
            // same read transaction, and shows it when it holds: that result is taken instead of
            // verifying the recording twice. Should the summary fail, the attribution and its
            // snapshot are checked here first, so that their refusal still comes before its own.
            try {
                summary = isolated.examReviewSummary(examId, analysisId);
            } catch (...) {
                requireAttributedSnapshot(verifyNativeReviewedAttribution(
                    payload.value(QStringLiteral("source_recording")).toObject(), examId));
                throw;
            }
            const QJsonObject selected = summary.value(QStringLiteral("selected_analysis")).toObject();
            requireAttributedSnapshot(selected.value(QStringLiteral("native_recording_attribution")).toObject());
            payload.insert(QStringLiteral("id"), analysisId);
            view.analysis = payload;
            if (selected.value(QStringLiteral("id")) != QJsonValue(analysisId))
                unavailable();
            for (const QJsonValue &question : summary.value(QStringLiteral("questions")).toArray()) {
                const QJsonObject q = question.toObject();
                view.questionTextById.insert(q.value(QStringLiteral("id")).toString(), q.value(QStringLiteral("text")));
            }
        }
        // The guide reads the same summary again; inside the one read transaction it cannot
        // differ, so the one already built is handed over instead of decoding the payload twice.
        ExaminerGuideReads reads = ExaminerGuideReads::of(isolated);
        if (!summary.isEmpty()) {
            const auto read = reads.examReviewSummary;
            reads.examReviewSummary = [&, read](const QString &exam, const QString &analysis) {
                return exam == examId && analysis == analysisId ? summary : read(exam, analysis);
            };
        }
        view.examinerGuide = buildExaminerGuideProjection(reads, examId, analysisId);
        if (view.examinerGuide.value(QStringLiteral("exam_id")) != QJsonValue(examId))
            unavailable();
        return view;
    });
}

IsolatedAnalysisView readIsolatedAnalysisChecked(Store &store, const QString &examId, const QString &analysisId,
                                                 const QString &analysisDigest)
{
    return readIsolatedAnalysisView(store, examId, analysisId, analysisDigest, true);
}

QJsonObject readVerifiedAnalysis(Store &store, const QString &examId, const QString &analysisId)
{
    return readIsolatedAnalysisView(store, examId, analysisId, QString(), false).examinerGuide;
}

QJsonObject readExaminerGuide(Store &store, const QString &examId, const QString &selectedAnalysisId)
{
    return readVerifiedAnalysis(store, examId, selectedAnalysisId);
}

ReadOnlySummaryView readSummaryView(Store &store, const QString &examId, const QString &requestedAnalysisId)
{
    return withIsolatedStore(store, examId, false, [&](Store &isolated) {
        ReadOnlySummaryView view;
        {
            OwnerStatement rows(isolated.ownerConnection(), "SELECT id,created_at FROM analyses WHERE exam_id=? ORDER BY rowid");
            if (!rows.prepared() || !rows.bind({examId}))
                unavailable();
            int code = SQLITE_ROW;
            while ((code = rows.step()) == SQLITE_ROW) {
                const QString id = rows.column(0).toString();
                view.analyses.append(QJsonObject{{QStringLiteral("id"), id},
                                                 {QStringLiteral("created_at"), rows.column(1).toString()}});
                if (requestedAnalysisId.isEmpty() || requestedAnalysisId == id)
                    view.selectedAnalysisId = id;
            }
            if (code != SQLITE_DONE)
                unavailable();
        }
        if (!requestedAnalysisId.isEmpty() && view.selectedAnalysisId.isEmpty())
            unavailable();
        if (!view.selectedAnalysisId.isEmpty()) {
            const QVariantList row = isolated.queryRow(QStringLiteral("SELECT payload FROM analyses WHERE id=? AND exam_id=?"),
                                                       {view.selectedAnalysisId, examId});
            if (row.size() != 1)
                unavailable();
            QJsonObject payload = unprotectRecordPayload(row.at(0).toByteArray());
            view.analysisDigest = jsonDigest(payload);
            view.experimental = payload.value(QStringLiteral("engine")) != QJsonValue(descriptiveEngineNativeOwnerReadIsolatedViews);
            if (!view.experimental) {
                payload.insert(QStringLiteral("id"), view.selectedAnalysisId);
                view.analysis = payload;
            }
        }
        if (!view.experimental)
            view.summary = isolated.examReviewSummary(examId, view.selectedAnalysisId);
        return view;
    });
}

}

}
