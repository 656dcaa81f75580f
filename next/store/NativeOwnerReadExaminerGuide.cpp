/*
 * Builds the examiner guide of one exam on a second, read-only opening of the database file that
 * the owner Store has open. The owner is proven and its exam read first, and the isolated Store
 * must then show the same person and case. Once that Store is destroyed, the owner and its file
 * path are proven again before the guide is returned.
 */
#include "next/store/NativeOwnerRead.h"

#include "next/review/store/ExaminerGuideProjection.h"
#include "next/store/NativeOwnerReadSupport.h"

#include <QFileInfo>

namespace KestrilonNext {

namespace NativeOwnerRead {

using OwnerReadSupport::unavailable;

QJsonObject readExaminerGuide(Store &store, const QString &examId, const QString &selectedAnalysisId)
{
    // Reopen: the owner and its exam, then its file by canonical path, pinned for the whole call.
    const OwnerToken token = acquire(store);
    const QJsonObject ownerExam = readExam(store, token, examId);
    const QFileInfo named(store.connectionDatabaseName());
    if (!named.exists() || named.isSymLink())
        unavailable();
    const QString canonicalPath = named.canonicalFilePath();
    if (canonicalPath.isEmpty())
        unavailable();
    const PlainDiskFile pin = requirePlainDiskFile(canonicalPath);

    bool consulted = false;
    QJsonObject guide;
    {
        // The refusing policy reports through `consulted`, so the flag is declared outside this
        // block and outlives the Store. An owner without an Office policy gives the isolated Store
        // none either.
        Store isolated(StoreAccessGuard(),
                       store.officePolicy() ? readOnlyProjectionPolicy(consulted) : StoreOfficePolicy());
        isolated.openIsolatedReadOnly(canonicalPath);
        const QJsonObject exam = isolated.loadRecord(QStringLiteral("exams"), examId);
        if (exam.value(QStringLiteral("id")) != QJsonValue(examId)
            || exam.value(QStringLiteral("person_id")) != ownerExam.value(QStringLiteral("person_id"))
            || exam.value(QStringLiteral("case_id")) != ownerExam.value(QStringLiteral("case_id")))
            unavailable();

        guide = buildExaminerGuideProjection(isolated, examId, selectedAnalysisId);

        // A builder that reached the refusing policy fails the read even if it caught the refusal.
        if (consulted || guide.value(QStringLiteral("exam_id")) != QJsonValue(examId))
            unavailable();
    }
    verify(store, token);
    // A path that by now resolves to another file, or to nothing (an empty canonical path),
    // differs from the pinned one and fails the read.
    if (QFileInfo(store.connectionDatabaseName()).canonicalFilePath() != canonicalPath)
        unavailable();
    return guide;
}

}

}
