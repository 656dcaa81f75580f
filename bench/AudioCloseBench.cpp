// The close of a "native-prepared-session-6" room-audio recording with a 512 MiB WAV file and its
// observation journal, and the later proof of its evidence, each against sha256sum of the WAV file
// and the journal in the same run.
//
//   bench_audio_close [folder] [--rounds N] [--mib M]
//
// Each round prepares a fresh session under a temporary folder inside 'folder' (default: the
// system's temporary folder): receipt, intent and a capture written by the capture controller from
// a synthetic microphone fed much faster than real time. The preparation is not timed. Then it
// times beginAudioCloseAttempt plus runAudioClose, and verifyRoomAudioEvidence, each next to a
// sha256sum run over the same two files. The files are warm in the page cache for all of them.
// The round's folder is removed afterwards.

#include "BenchTarget.h"
#include "audio/AudioCloseAttempt.h"
#include "audio/AudioCloseOutcome.h"
#include "audio/NativeAudioCloseTicket.h"
#include "audio/RoomAudioController.h"
#include "audio/RoomAudioIntent.h"
#include "evidence/RoomAudioReadback.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/MonotonicClock.h"
#include "platform/SyntheticAudioInput.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "LargeRoomAudioSession.h"

using namespace LargeRoomAudioSession;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const BenchArguments args = setUp(app.arguments().mid(1));
    const int rounds = args.rounds;
    const qint64 mib = args.mib;
    const QString &base = args.base;

    std::vector<double> closeRatios;
    std::vector<double> verifyRatios;
    try {
        for (int round = 0; round < rounds; ++round) {
            QTemporaryDir dir(base + QStringLiteral("/kestrilon-bench-close-XXXXXX"));
            const QString root = QDir(dir.path()).canonicalPath();
            NativeAudioCloseTicket ticket = recordLargeSession(root, 100 + round, mib * 1024 * 1024);
            const QStringList files{roomAudioWavPath(root, ticket.session), audioJournalPath(root, ticket.session)};
            const double wavMiB = QFileInfo(files[0]).size() / 1048576.0;
            const double journalMiB = QFileInfo(files[1]).size() / 1048576.0;
            timedRun(QStringLiteral("sha256sum"), files); // warms the page cache

            const double sumBeforeClose = timedRun(QStringLiteral("sha256sum"), files);
            QElapsedTimer timer;
            timer.start();
            beginAudioCloseAttempt(ticket, {});
            AudioCloseLeases leases;
            const QJsonObject outcome = runAudioClose(ticket, {}, &leases);
            const double close = timer.nsecsElapsed() / 1e9;
            if (outcome.value("status") != QJsonValue("completed_result_preservation"))
                throw std::runtime_error("the close did not complete");
            leases.clear();
            ticket.intentLease.reset();

            const double sumBeforeVerify = timedRun(QStringLiteral("sha256sum"), files);
            timer.restart();
            RoomAudioEvidenceLeases evidenceLeases;
            verifyRoomAudioEvidence(root, ticket.session, {}, &evidenceLeases);
            const double verify = timer.nsecsElapsed() / 1e9;

            closeRatios.push_back(close / sumBeforeClose);
            verifyRatios.push_back(verify / sumBeforeVerify);
            say(QStringLiteral("round %1: WAV %2 MiB, journal %3 MiB; sha256sum %4 s, close %5 s (%6x); "
                               "sha256sum %7 s, verify %8 s (%9x)")
                    .arg(round + 1)
                    .arg(wavMiB, 0, 'f', 1)
                    .arg(journalMiB, 0, 'f', 1)
                    .arg(sumBeforeClose, 0, 'f', 3)
                    .arg(close, 0, 'f', 3)
                    .arg(close / sumBeforeClose, 0, 'f', 2)
                    .arg(sumBeforeVerify, 0, 'f', 3)
                    .arg(verify, 0, 'f', 3)
                    .arg(verify / sumBeforeVerify, 0, 'f', 2));
        }
    } catch (const std::exception &e) {
        say(QStringLiteral("failed: ") + QString::fromUtf8(e.what()));
        return 1;
    }
    say(QStringLiteral("median close / sha256sum: %1x (target <= 2x)%2; median verify / sha256sum: %3x (target <= 2x)%4")
            .arg(median(closeRatios), 0, 'f', 2)
            .arg(QString::fromLatin1(BenchTarget::missed(median(closeRatios) <= 2)))
            .arg(median(verifyRatios), 0, 'f', 2)
            .arg(QString::fromLatin1(BenchTarget::missed(median(verifyRatios) <= 2))));
    return 0;
}
