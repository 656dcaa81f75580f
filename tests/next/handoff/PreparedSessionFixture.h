#pragma once

// A real prepared session end to end, for the hand-off tests and the readers that build on them:
// a frozen READY exam in an edition database, its offer, a transfer into a migrated classic
// database, a sessions row, the reserved receipt, an operator event journal, a saver recording and
// the finalization result the classic window would write.

#include "next/handoff/PreparedSessionStart.h"
#include "tests/next/StoreTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

struct HostReceipt;
struct RecordingReport;

namespace PreparedFixture {

struct Session
{
    QString prepDatabase;    // the edition database (.ksnext)
    QString classicDatabase; // the classic database, migrated
    QString sessionsFolder;  // absolute, no trailing '/'
    QString examId;
    QJsonObject offer;
    QJsonArray answers;
    qint32 customerId = 0;
    QJsonObject transfer;    // the transfer receipt
    qint32 sessionId = 0;
    QJsonObject receipt;     // the prepared-session receipt
    QString journalPath;
};

// The classic tables and the 29 workflow migrations in a new file.
void createClassicDatabase(const QString &path);
// A frozen READY exam of `questions` manual questions (types cycle relevant, neutral, comparison,
// instruction); returns its id. The store is closed again.
QString createFrozenExam(const QString &prepDatabase, int questions);
QJsonObject buildOffer(const QString &prepDatabase, const QString &examId, const QString &actor = QStringLiteral("Examiner A"));
qint32 insertCustomer(const QString &classicDatabase, const QString &name = QStringLiteral("Dana Levi"));
qint32 insertSession(const QString &classicDatabase, qint32 customerId);

// Everything up to the transfer: the databases, the offer, the examinee and the answers (true,
// false, true, ...).
Session offered(const StoreTest::Folders &folders, int questions);
// Everything up to and including the transfer (no session row yet).
Session transferred(const StoreTest::Folders &folders, int questions = 3);
// Adds a sessions row and reserves it with the requirements given.
void reserve(Session &session, const PreparedSessionRequirements &requirements);
PreparedSessionRequirements allRequirements();
PreparedSessionRequirements sourceClockRequirements(); // contract 5 without room audio
// Writes a journal that asks and answers every question, then stops (when `stop`).
void writeJournal(Session &session, bool stop = true);
// The receipt of a device frame decoded now, `counter` its frame counter, continuity seen.
HostReceipt decodedReceiptNow(int counter);
// Records `rows` packets through the saver and writes the ".save-result" of the report.
QJsonObject recordAndFinalize(Session &session, int rows);
// The ".save-result" record the classic window writes for a report.
QJsonObject saveResultOf(const QJsonObject &receipt, const RecordingReport &report);

// The frame of the tests over one transferred examination: folders made once per program, the
// data folder and the key pointed at them before every test (a test with folders of its own
// unsets both when it ends).
struct TransferredExam
{
    StoreTest::Folders *folders = nullptr;
    Session base;

    void make(int questions)
    {
        folders = new StoreTest::Folders;
        base = transferred(*folders, questions);
    }
    void release()
    {
        delete folders;
        folders = nullptr;
    }
    void useFolders() const
    {
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(folders->path(QStringLiteral("data"))));
        folders->useKey(QStringLiteral("keys"));
    }
    // A copy of the transferred examination with a sessions row reserved as `requirements` say.
    Session reserved(const PreparedSessionRequirements &requirements) const
    {
        Session s = base;
        reserve(s, requirements);
        return s;
    }
};

}

namespace PreparedFixture {

// The message of any exception the call raised (the clock rules throw std::runtime_error), or
// "<no error>".
template <typename Call>
QString failureOf(Call &&call)
{
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

}
