#pragma once

#include "evidence/NativeAudioFileWork.h"
#include "next/evidence/PreparedRecordingReadback.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ClassicDatabase;
class NativeHostReplay;

// What a prepared session's review proved, held until its samples are loaded: the evidence object
// the window keeps, the host replay, and the files and leases that keep the proved bytes in place.
struct PreparedReviewEvidence {
    QJsonObject evidence;
    std::shared_ptr<const NativeHostReplay> hostReplay;
    std::unique_ptr<PreparedRecordingHold> hold;
    std::unique_ptr<SourceClockReadback> sourceClock;
    std::vector<std::shared_ptr<void>> roomAudioLeases;
    bool abandoned = false; // the window went away while the room audio was verified
};

// The proof a recorded prepared session must pass before its samples are shown: receipt, room
// audio, save result, operator journal, classic markers, recording readability, record counts,
// content digests and the source clock with its host replay. Reads only; every defect is thrown
// as a std::exception whose text is the refusal shown to the examiner. No widgets.
class PreparedReviewChecks {
public:
    static constexpr qint64 recordingByteBound = 268435456;
    static constexpr qint64 sourceClockRecordBound = 2000000;

    // Runs the room-audio verification away from the GUI thread; true only when it completed.
    using RoomAudioRunner = std::function<bool(const NativeAudioFileWork::Work& work, NativeAudioFileWork::Result& out)>;
    // Reads and validates the stored receipt (loadVerifiedPreparedReceipt by default).
    using ReceiptReader =
        std::function<QJsonObject(const QString& classicDatabase, const QString& sessionsFolder, int sessionId)>;

    struct Inputs {
        QString classicDatabase;
        QString sessionsFolder; // as the window holds it, with or without a trailing '/'
        int sessionId = 0;
        ClassicDatabase* classicDb = nullptr;
        RoomAudioRunner runRoomAudio;
        // Asked after the room-audio wait: true when the window was destroyed meanwhile.
        std::function<bool()> windowGone;
        ReceiptReader readReceipt;
    };

    static PreparedReviewEvidence check(const Inputs& inputs);

    // The stored record counts against the acknowledged finalization (JSON value equality).
    static void requireRecordCounts(const QJsonObject& readability, const QJsonObject& saveResult);
    // The stored content digests against the acknowledged ones.
    static void requireContentDigests(const QJsonObject& readability, const QJsonObject& saveResult);
    // The classic question and answer markers of the session, in stored order.
    static QJsonArray questionMarkers(ClassicDatabase* db, int sessionId);
    static QJsonArray answerMarkers(ClassicDatabase* db, int sessionId);
    // The host replay of a source-clock session from its checked file bytes and save result.
    static std::shared_ptr<const NativeHostReplay> buildHostReplay(const QJsonObject& sourceClock,
                                                                   const QByteArray& sourceClockFile,
                                                                   const QJsonObject& saveResult);
};
