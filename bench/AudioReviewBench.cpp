// The review of a closed "native-prepared-session-6" room-audio recording with a 512 MiB WAV file,
// and the verified export of that WAV file to a new file on the same disk, each against the shell's
// own way of doing the same work in the same run:
//   prepareAudioReview                  against  sha256sum WAV journal
//   exportVerifiedAudio to a new file   against  sh -c 'cp WAV DST && sync DST && sha256sum DST'
//
//   bench_audio_review [folder] [--rounds N] [--mib M]
//
// Each round records and closes a fresh session under a temporary folder inside 'folder' (default:
// the system's temporary folder) from a synthetic microphone much faster than real time; that is
// not timed. Every file is warm in the page cache, and `sync` runs before each timed export so that
// each pays only for its own write-back. The round's folder, copies included, is removed afterwards.

#include "BenchTarget.h"
#include "audio/AudioCloseAttempt.h"
#include "audio/AudioCloseOutcome.h"
#include "audio/NativeAudioCloseTicket.h"
#include "audio/NativeAudioPreparedReview.h"
#include "audio/RoomAudioController.h"
#include "audio/RoomAudioIntent.h"
#include "audio/VerifiedAudioExport.h"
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

namespace {

// Records `dataBytes` of PCM and closes the session as the close job does.
QJsonObject recordAndClose(const QString &root, int id, qint64 dataBytes)
{
    NativeAudioCloseTicket t = recordLargeSession(root, id, dataBytes);
    const QJsonObject session = t.session;

    beginAudioCloseAttempt(t, {});
    AudioCloseLeases leases;
    if (runAudioClose(t, {}, &leases).value("status") != QJsonValue("completed_result_preservation"))
        throw std::runtime_error("the close did not complete");
    return session;
}


void syncAll()
{
    timedRun(QStringLiteral("sync"), {});
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const BenchArguments args = setUp(app.arguments().mid(1));
    const int rounds = args.rounds;
    const qint64 mib = args.mib;
    const QString &base = args.base;

    std::vector<double> prepareRatios;
    std::vector<double> exportRatios;
    try {
        for (int round = 0; round < rounds; ++round) {
            QTemporaryDir dir(base + QStringLiteral("/kestrilon-bench-review-XXXXXX"));
            const QString root = QDir(dir.path()).canonicalPath();
            const QJsonObject session = recordAndClose(root, 200 + round, mib * 1024 * 1024);
            const QString wav = roomAudioWavPath(root, session);
            const QStringList files{wav, audioJournalPath(root, session)};
            const double wavMiB = QFileInfo(files[0]).size() / 1048576.0;
            const double journalMiB = QFileInfo(files[1]).size() / 1048576.0;
            timedRun(QStringLiteral("sha256sum"), files); // warms the page cache

            const double sum = timedRun(QStringLiteral("sha256sum"), files);
            QElapsedTimer timer;
            timer.start();
            const NativeAudioPreparedReview review = prepareAudioReview({root, session}, {});
            const double prepare = timer.nsecsElapsed() / 1e9;
            if (!review.isValid())
                throw std::runtime_error("the review is not valid");

            const QString shellCopy = root + QStringLiteral("/shell-copy.wav");
            const QString ourCopy = root + QStringLiteral("/verified-copy.wav");
            syncAll();
            const double shell = timedRun(
                QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("cp \"$1\" \"$2\" && sync \"$2\" && sha256sum \"$2\""),
                 QStringLiteral("sh"), wav, shellCopy});
            syncAll();
            timer.restart();
            exportVerifiedAudio(review, ourCopy, {});
            const double exported = timer.nsecsElapsed() / 1e9;

            prepareRatios.push_back(prepare / sum);
            exportRatios.push_back(exported / shell);
            say(QStringLiteral("round %1: WAV %2 MiB, journal %3 MiB; sha256sum %4 s, prepare %5 s (%6x); "
                               "cp+sync+sha256sum %7 s, export %8 s (%9x)")
                    .arg(round + 1)
                    .arg(wavMiB, 0, 'f', 1)
                    .arg(journalMiB, 0, 'f', 1)
                    .arg(sum, 0, 'f', 3)
                    .arg(prepare, 0, 'f', 3)
                    .arg(prepare / sum, 0, 'f', 2)
                    .arg(shell, 0, 'f', 3)
                    .arg(exported, 0, 'f', 3)
                    .arg(exported / shell, 0, 'f', 2));
        }
    } catch (const std::exception &e) {
        say(QStringLiteral("failed: ") + QString::fromUtf8(e.what()));
        return 1;
    }
    say(QStringLiteral("median prepare / sha256sum: %1x (target <= 2x)%2; median export / (cp+sync+sha256sum): %3x "
                       "(target <= 2x)%4")
            .arg(median(prepareRatios), 0, 'f', 2)
            .arg(QString::fromLatin1(BenchTarget::missed(median(prepareRatios) <= 2)))
            .arg(median(exportRatios), 0, 'f', 2)
            .arg(QString::fromLatin1(BenchTarget::missed(median(exportRatios) <= 2))));
    return 0;
}
