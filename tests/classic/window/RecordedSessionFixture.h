#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

#include "tests/ToolDigests.h"

class ClassicDatabase;

// A classic session recorded the way the window records one: rows written by SaverEngine into
// the sessions folder, marks and pulse rows in the classic tables.
struct RecordedSession {
    int id = 0;
    int rows = 0;
    QString chartPath;
    QString cameraPath;
    QVector<int> questionIds; // in the order asked
};

struct RecordingPlan {
    QString customer = QStringLiteral("Examinee");
    int rows = 600;
    bool kind4 = false;
    bool camera = true;
    // Question texts, their marks (sample of asking, sample of answering, answer) and the key
    // held for rows [keyFrom, keyTo).
    QStringList questions;
    QVector<int> askedAt;
    QVector<int> answeredAt;
    QVector<bool> answers;
    int keyFrom = -1;
    int keyTo = -1;
    std::uint8_t key = 'A';
    QVector<int> pulseAt; // sample index of each pulse row
};

// Channel word w of recorded row i, as the fixture feeds it.
std::uint16_t fixtureChannelWord(int row, int slot, bool kind4);
// Camera measure k of recorded row i.
float fixtureCameraValue(int row, int measure);

RecordedSession recordClassicSession(ClassicDatabase& db, const QString& sessionsFolder, const RecordingPlan& plan);

// sha256sum's digest of a file; empty when it cannot be read.
using ToolDigests::sha256sum;
