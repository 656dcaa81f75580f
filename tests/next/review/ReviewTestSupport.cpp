/*
 * Builds test data for recorded reviews, from raw device packets up to a finished review, and adds
 * small helpers for files, hashes and thrown errors. The pieces are meant to be chained: packet
 * bytes, an exam binding and frame windows go into review(), which makes a source snapshot of the
 * bytes and builds the review over it. Only the folder redirection changes process state, so it
 * has to run before code that reads those environment variables.
 */
#include "ReviewTestSupport.h"

#include "acquisition/tools/FrameGenerator.h"
#include "evidence/KestrilonNextError.h"
#include "next/review/RecordedReviewRecords.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

namespace ReviewTest {

QByteArray recording(int packets, int kind)
{
    QByteArray out;
    out.reserve(packets * 40);
    // The first counter wraps at 256 and the second is 16 bits wide: packet 256 carries 0 and 263.
    for (int i = 0; i < packets; ++i)
        out += FrameGenerator::frame(std::uint8_t(kind), 0x1234,
                                     FrameGenerator::payload(std::uint8_t(kind), std::uint8_t(i % 256),
                                                             std::uint16_t(7 + i)));
    return out;
}

std::shared_ptr<const QByteArray> copyOf(const QByteArray &bytes)
{
    return std::make_shared<const QByteArray>(bytes);
}

QByteArray rawSha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QJsonObject binding(int questions, const QString &actor)
{
    // Types alternate from the first question: q1 is relevant, q2 comparison, q3 relevant.
    QJsonArray list;
    for (int i = 1; i <= questions; ++i)
        list.append(QJsonObject{{"id", QStringLiteral("q%1").arg(i)},
                                {"text", QStringLiteral("Question number %1?").arg(i)},
                                {"type", i % 2 ? "relevant" : "comparison"}});
    return QJsonObject{
        {"contract", "recorded-review-exam-binding-1"},
        {"source_database", "/tmp/cases/edition.ksnext"},
        {"exam_id", "exam-1"},
        {"person_id", "person-1"},
        {"case_id", "case-1"},
        {"snapshot_id", "snapshot-1"},
        {"snapshot_digest", QString(64, QLatin1Char('b'))},
        {"questions", list},
        {"actor", actor},
    };
}

QJsonObject window(const QString &questionId, const QList<int> &frames, const QString &note)
{
    QJsonObject w{{"question_id", questionId}, {"note", note}};
    // A list shorter than six is padded with 0 by value(), so two given frames leave the last four
    // keys at 0.
    for (int k = 0; k < 6; ++k)
        w.insert(KestrilonNext::recordedReviewFrameKeys().at(k), frames.value(k));
    return w;
}

QJsonObject review(const QByteArray &bytes, const QJsonObject &binding, const QJsonArray &windows,
                   const QString &reason)
{
    const QJsonObject snapshot = KestrilonNext::buildRecordedSourceSnapshot(copyOf(bytes), rawSha256(bytes), nullptr);
    return KestrilonNext::buildRecordedSourceReview(snapshot, binding, windows, reason, QString());
}

QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const KestrilonNext::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

void useTemporaryFolders()
{
    // Static, so repeated calls reuse one folder, which is removed when the program exits.
    static QTemporaryDir folder;
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(folder.filePath("data")));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(folder.filePath("keys")));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file looks like an empty one, also to sha256Hex().
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString sha256Hex(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
}

}
