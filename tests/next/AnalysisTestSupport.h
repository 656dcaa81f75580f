#pragma once

// Shared by the saved-analysis, owner-read and indexed-evidence tests: a frozen examination
// with a recording analysed from a file, and changes made to rows with the real sqlite3.

#include "tests/next/PlanTestSupport.h"
#include "tests/next/RecordingTestSupport.h"

#include "next/store/RecordingAnalysis.h"

#include <QProcess>

namespace AnalysisTest {

using KestrilonNext::Store;

// Question ids of the examination's current questions, in order.
inline QStringList questionIds(Store &store, const QString &examId)
{
    return PlanTest::currentQuestionIds(store, examId);
}

// Writes a recording over the exam's questions and analyses the file, as an import does.
inline QJsonObject importedAnalysis(Store &store, const QString &examId, const QString &path)
{
    const QStringList ids = questionIds(store, examId);
    if (!RecordingTest::writeJson(path, RecordingTest::regularRecording(ids, 2, 20, 3)))
        return QJsonObject();
    return KestrilonNext::analyzeRecordingFile(path, ids);
}

// Runs sqlite3 with the SQL on its standard input (long blob literals do not fit an argument).
inline QString sqliteInput(const QString &database, const QByteArray &sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), QStringLiteral("-batch"), database});
    if (!process.waitForStarted(-1))
        return QStringLiteral("<sqlite3 did not start>");
    process.write(sql);
    process.closeWriteChannel();
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QStringLiteral("<sqlite3 failed: %1>").arg(QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Changes one byte in the middle of a row's payload blob, with sqlite3.
inline bool flipPayloadByte(const QString &database, const QString &table, const QString &id)
{
    const QString hex = StoreTest::sqlite(database, QStringLiteral("SELECT hex(payload) FROM %1 WHERE id='%2'").arg(table, id));
    QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    if (bytes.size() < 2)
        return false;
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x01);
    const QByteArray sql = "UPDATE " + table.toLatin1() + " SET payload=X'" + bytes.toHex() + "' WHERE id='"
                           + id.toLatin1() + "';\nSELECT changes();\n";
    return sqliteInput(database, sql) == QLatin1String("1");
}

}
