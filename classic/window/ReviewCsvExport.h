#pragma once

#include "app/PulseRecord.h"
#include "classic/EvidenceReviewSnapshot.h"
#include "classic/window/QuestionMarks.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class AskUser;

namespace ReviewCsvExport {

constexpr qint64 operatorEventsBound = 67108864;

// One CSV cell, always quoted; a value whose first non-blank character could start a formula
// gets an apostrophe at its very start.
QString csvField(const QString &value);

// native-operator-events.csv and its manifest member. True with both empty: nothing to export;
// true with bytes: ready; false: the export must not go on.
bool buildOperatorEventsCsv(const LoadedReview &loaded, const EvidenceReviewSnapshot &snapshot, QByteArray &csv,
                            QJsonObject &manifestMember);

// The export folder's name; tests replace it to make a name collide.
void setFolderNameSourceForTesting(std::function<QString(int sessionId)> source);

// What killed exports left in the export folders directly under 'baseFolder' (and in their
// camera media copies): pending files and removal names go, unless a live export holds them;
// published files stay. Everything there is a copy the export makes again. Answers how many went.
int settleLeftovers(const QString &baseFolder);

}

// What the complete CSV export reads of the examination window, on the GUI thread.
class CompleteCsvSource
{
public:
    virtual ~CompleteCsvSource() = default;
    virtual LoadedReview loadedReview() const = 0;
    // Column names and sample series of the chart channels, as the window holds them: the device
    // channels' display names, the camera graph channels' keys (untranslated).
    virtual QStringList channelNames() const = 0;
    virtual QVector<const QVector<float> *> channelSamples() const = 0;
    virtual const std::vector<std::uint8_t> &sampleKeys() const = 0;
    // The HRV records and the lock the acquisition appends them under.
    virtual std::mutex &hrvLock() = 0;
    virtual const std::vector<PulseRecord> &pulseRecords() const = 0;
    virtual QVector<QuestionMark> questionMarks() const = 0;
    virtual QVector<QuestionMark> answerMarks() const = 0;
    virtual bool writeCameraSamplesCsv(const QString &filePath) = 0;
    virtual bool writeSessionSummary(const QString &exportFolder) = 0;
};

// The examination window's "Export complete CSV": a new folder of signals.csv, hrv.csv,
// events.csv, the operator events of a prepared session, the camera evidence and manifest.json,
// written last. Every file is new (0600), published without replacing; folders 0700.
class CompleteCsvExport
{
public:
    CompleteCsvExport(CompleteCsvSource *source, AskUser *ask, std::function<QString()> startFolder);

    bool run();
    bool exportInProgress() const { return m_inProgress; }

private:
    CompleteCsvSource *m_source;
    AskUser *m_ask;
    std::function<QString()> m_startFolder;
    bool m_inProgress = false;
    std::shared_ptr<int> m_life = std::make_shared<int>(0); // expires with the export object
};
