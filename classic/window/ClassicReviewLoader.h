#pragma once

#include "app/PulseRecord.h"
#include "classic/window/QuestionMarks.h"

#include <QString>
#include <QVector>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class ClassicDatabase;
class QIODevice;

// A review rebuilds the strip and the marks the live session drew.
using ReviewQuestionEntry = QuestionEntry;
using ReviewMark = QuestionMark;

struct ReviewMarkers {
    QVector<ReviewQuestionEntry> entries;
    QVector<ReviewMark> questionMarks;
    QVector<ReviewMark> answerMarks;
};

// The recorded samples of one session, in chart-slot order (0 BVP, 1 GSR, 2 TEMP, 3 RESP,
// 4 RESP2, 5 BPHEG, 6 pressure, 7 pressure 2, 8 pressure 3, 9 resistance 1, 10 resistance 2,
// 11 CO2) and camera-measure order.
struct ReviewSamples {
    static constexpr int chartSlots = 12;
    static constexpr int cameraMeasures = 20;
    std::array<QVector<float>, chartSlots> channels;
    std::array<QVector<float>, cameraMeasures> camera;
    std::vector<std::uint8_t> events;
    bool twelveChannelKind = false; // the kind byte of the first record
};

// Opening a recorded classic session for review, without widgets: the refusals before anything
// is loaded, the markers from the classic tables, the samples from the session's files.
class ClassicReviewLoader {
public:
    static constexpr int chartRecordSize = 26;
    static constexpr int cameraRecordSize = 80;
    static constexpr int invalidHandle = -1;

    // The question detail lookup of the marks (text, expected answer, colour, type, serial number,
    // timer); false when the question is unknown, the outputs then hold what the lookup set.
    using QuestionLookup = std::function<bool(int questionId, QString& text, bool& expected, QString& color,
                                              QString& type, int& sn, int& timernext)>;

    // What the window is doing that forbids a review.
    struct Busy {
        bool fileWorkActive = false;
        bool audioCloseRunning = false;
        bool audioSetupOpen = false;
        bool sessionActive = false;
    };

    enum class Kind { Refused, Plain, Prepared };
    struct Decision {
        Kind kind = Kind::Refused;
        QString error; // translated refusal text
        QString receiptPath;
    };

    // The checks that come before any evidence is read, in their order; a session with a
    // prepared receipt answers Prepared (its evidence checks belong to the caller), a plain one
    // Plain, and an id below 1 of a plain session is refused.
    static Decision decide(const Busy& busy, ClassicDatabase* db, const QString& sessionsFolder, int sessionId);

    // The question strip and the marks of a session; `lookup` defaults to the classic question
    // row. False when a marker table cannot be read (what was read stays).
    static bool loadReviewMarkers(ClassicDatabase& db, int sessionId, const QuestionLookup& lookup,
                                  const QString& yesSuffix, const QString& noSuffix, ReviewMarkers& out);

    // Appends the records of the chart file (sessionsFolder + id) and the camera file
    // (sessionsFolder + "cam" + id). A handle of invalidHandle makes it open that file itself
    // (a regular file reached without a link) and close it; a handle given stays open and is read
    // from its current offset. A file that cannot be opened gives no samples; a trailing partial
    // record is not read.
    static void loadReviewSamples(const QString& sessionsFolder, int sessionId, int chartHandle, int cameraHandle,
                                  ReviewSamples& out);
    // The same from files a caller already holds (either may be null), from their current positions.
    static void loadReviewSamples(QIODevice* chart, QIODevice* camera, ReviewSamples& out);

    // The session label the export names its files with: the customer's name made a file name
    // (ExportFileName::fromText) followed by the session's local time as "-MM_dd_yyyy-HH_mm_ss".
    // False (outputs unchanged) without a session or customer row.
    static bool composeSessionLabel(ClassicDatabase& db, int sessionId, QString& label, std::uint32_t& startTime);

    // The gap text of a question mark: whole seconds as a UTC "mm:ss".
    static QString gapText(int seconds);
};
