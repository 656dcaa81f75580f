// The examination window's review of a session whose rows are not all stored: a session stopped
// while another program held the database, or whose raw fill a full disk cut short. The review
// loads what is stored, says what still waits, takes the rows up once they land, and no export
// or report is made from it meanwhile.
#include "classic/window/ui/MainWindow.h"

#include "acquisition/HrvEngine.h"
#include "app/ClassicDatabase.h"
#include "app/SessionRawRows.h"
#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/MarkWriter.h"
#include "classic/window/QuestionMarks.h"
#include "evidence/InterfaceText.h"

#include <QStatusBar>
#include <QTimer>

namespace {

// How often the review looks whether its rows landed (a count under a lock), and how many looks
// pass between two reads of the raw fill's state in the database.
constexpr int lookMs = 250;
constexpr int looksPerRawCheck = 8;

QString rawIncompleteText(int sessionId)
{
    return trInterface("The raw signal rows of session %1 are incomplete: the rest is stored from its recording once "
                       "the database has room, at the latest at the next start.")
        .arg(sessionId);
}

QString rowsTakenUpText(int sessionId)
{
    return trInterface("The waiting rows of session %1 were stored; the review shows them now.").arg(sessionId);
}

}

bool MainWindow::reviewRawRowsWhole(int sessionId) const
{
    // A raw fill that stopped short goes on elsewhere (the writer's next try, the next start);
    // the database tells when it reached the chart's end. A failed read is no whole.
    return !m_inputs.classicDb
           || SessionRawRows::state(*m_inputs.classicDb, m_inputs.sessionsFolder, sessionId)
                  == SessionRawRows::State::Whole;
}

bool MainWindow::sessionRowsWait(int sessionId) const
{
    const QuestionMarks* marks = questionMarks();
    const MarkWriter* writer = marks ? marks->markWriter() : nullptr;
    if (writer && writer->waitingFor(sessionId) > 0)
        return true;
    return m_inputs.hrvEngine && m_inputs.hrvEngine->unstoredRecordsOf(sessionId) > 0;
}

void MainWindow::stopWatchingReviewRows()
{
    m_reviewRowsSession = -1;
    m_reviewRows = ReviewRows::Stored;
    if (m_reviewRowsTimer)
        m_reviewRowsTimer->stop();
}

void MainWindow::watchReviewRows(int sessionId)
{
    if (!m_reviewRowsTimer) {
        m_reviewRowsTimer = new QTimer(this);
        m_reviewRowsTimer->setInterval(lookMs);
        connect(m_reviewRowsTimer, &QTimer::timeout, this, [this] { checkReviewRows(); });
    }
    m_reviewRowsSession = sessionId;
    m_reviewRawChecksDue = looksPerRawCheck;
    if (sessionRowsWait(sessionId)) {
        m_reviewRows = ReviewRows::Waiting;
        m_reviewRowsTimer->start();
        statusBar()->showMessage(
            trInterface("Session %1 has rows that are not stored in the database yet; the review takes them up "
                        "once they are.")
                .arg(sessionId));
        return;
    }
    if (reviewRawRowsWhole(sessionId)) {
        stopWatchingReviewRows();
        return;
    }
    m_reviewRows = ReviewRows::RawIncomplete;
    m_reviewRowsTimer->start();
    statusBar()->showMessage(rawIncompleteText(sessionId));
}

void MainWindow::checkReviewRows()
{
    const int session = m_reviewRowsSession;
    // The review was left or replaced: nothing of it is watched any more.
    if (!m_state.reviewMode || session < 1 || m_state.sessionId != session || m_reviewRows == ReviewRows::Stored) {
        stopWatchingReviewRows();
        return;
    }
    if (m_reviewRows == ReviewRows::Waiting) {
        if (sessionRowsWait(session))
            return;
        // What waited is stored (or refused and said): the review reads it as stored now.
        takeUpReviewRows(session);
        statusBar()->showMessage(rowsTakenUpText(session));
        m_reviewRawChecksDue = looksPerRawCheck;
        if (reviewRawRowsWhole(session)) {
            stopWatchingReviewRows();
            return;
        }
        m_reviewRows = ReviewRows::RawIncomplete;
        statusBar()->showMessage(rawIncompleteText(session));
        return;
    }
    if (m_reviewRawChecksDue-- > 0)
        return;
    m_reviewRawChecksDue = looksPerRawCheck;
    if (!reviewRawRowsWhole(session))
        return;
    stopWatchingReviewRows();
    statusBar()->showMessage(rowsTakenUpText(session));
}

void MainWindow::takeUpReviewRows(int sessionId)
{
    // The rows a load reads from the database, read again; the samples come from the chart file,
    // which was whole at Stop.
    loadReviewStoredRows(sessionId);
    // Evidence taken from the rows as they were goes stale.
    m_reviewGeneration = std::make_shared<const ReviewGeneration>();
}

bool MainWindow::refuseReviewExport()
{
    if (!m_state.reviewMode || m_state.sessionId < 1 || m_reviewRowsSession != m_state.sessionId)
        return false;
    // Rows that landed since the last look are taken up first, and the raw fill read now.
    m_reviewRawChecksDue = 0;
    checkReviewRows();
    QString refusal;
    if (m_reviewRows == ReviewRows::Waiting)
        refusal = trInterface("Nothing was exported: session %1 has rows that are not stored in the database yet. "
                              "Export it once the review shows them.")
                      .arg(m_state.sessionId);
    else if (m_reviewRows == ReviewRows::RawIncomplete)
        refusal = trInterface("Nothing was exported: the raw signal rows of session %1 are incomplete. Export it once "
                              "they are stored.")
                      .arg(m_state.sessionId);
    if (refusal.isEmpty())
        return false;
    statusBar()->showMessage(refusal);
    MessageBoxAskUser::orDefault(m_inputs.ask).warn(refusal);
    return true;
}
