#pragma once

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <memory>

namespace KestrilonNext {

// A synthetic hold point for tests: the start sets `entered` at `stage` and waits up to 5 seconds
// for another thread to set `released`.
struct SyntheticBindingGate
{
    explicit SyntheticBindingGate(int holdStage = 0) : stage(holdStage) {}
    const int stage;
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};

// The five requirements a prepared session start can ask for.
struct PreparedSessionRequirements
{
    bool finalization = false;
    bool contentDigest = false;
    bool roomAudio = false;
    bool sourceClock = false;
    bool roomAudioHostClock = false;
};

// Returns at once without a gate or for another stage; else marks the gate entered and waits for its
// release ("Synthetic session binding gate timed out" after 5 seconds).
void waitSyntheticBindingGate(const std::shared_ptr<SyntheticBindingGate> &gate, int stage);

// Proves the transfer against both databases and the new classic session row, reserves the session
// once in the classic options table ("native-prepared-session-<id>" = 1), and writes the sealed
// receipt session-<id>.native-prepared. Returns the receipt record as written. A reservation is
// permanent: a later start of the same id is refused even when the receipt write failed.
QJsonObject reservePreparedSession(const QJsonObject &transfer, const QString &classicDatabase,
                                   const QString &sessionsFolder, qint32 sessionId,
                                   const PreparedSessionRequirements &requirements,
                                   const std::shared_ptr<SyntheticBindingGate> &gate = nullptr);

}

using KestrilonNext::PreparedSessionRequirements;
using KestrilonNext::SyntheticBindingGate;
using KestrilonNext::reservePreparedSession;
using KestrilonNext::waitSyntheticBindingGate;
