#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// The chart image export engine: a recorded session, copied once into an immutable snapshot,
// becomes a new folder of numbered PNG pages and an event index. No widgets; the messages are
// fixed English texts. Positions are sample positions on the 60 Hz timeline.
namespace ChartImageExport {

struct Channel
{
    QString name;
    QString unit;
    QString source;
    QColor color;             // invalid: "#167b95"
    QVector<float> values;    // NaN or infinite: a missing measurement
    QVector<double> positions; // empty: values[i] lies at sample i
};

struct Marker
{
    double position = 0;
    QString label;
    QColor color; // invalid: "#ab5739"
};

struct Snapshot
{
    std::int32_t sessionId = 0;
    std::int64_t sampleCount = 0;
    QString recordedAt;
    QVector<Channel> channels;
    QVector<Marker> markers;
};

struct Options
{
    std::int32_t widthPx = 1800;
    std::int32_t secondsPerImage = 60; // 0: the whole recording on one page
};

// Shared between the GUI thread (cancel) and the worker (progress).
struct WorkerControl
{
    std::atomic<bool> cancelRequested{false};
    std::atomic<std::int32_t> progress{0};
};

struct Result
{
    bool ok = false;
    bool canceled = false;
    QString error;
    QString folder;
    std::int32_t imagesWritten = 0;
};

// One row of the command's channel list.
struct ChannelChoice
{
    std::int32_t sourceIndex = 0; // >= 0 chart channel; -1 HR; -2 LF; -3 HF; -4 VLF
    QString name;
    QString unit;
    QString source;
    QColor color;
    bool checked = false;
};

constexpr std::int64_t maxSamples = 2592000;
constexpr int maxChannels = 32;
constexpr std::int64_t snapshotBudgetBytes = 100663296;
constexpr int maxMarkers = 10000;
constexpr int maxPages = 120;
constexpr std::int64_t maxPixels = 180000000;

std::int32_t pageCount(const Snapshot &snapshot, const Options &options);
int pageHeight(const Snapshot &snapshot);
// Empty when the export may proceed; else the message of the first broken limit.
QString validateSnapshot(const Snapshot &snapshot, const Options &options);
QString elapsedText(double position);

// Null on an invalid page or a failed allocation (with error set) and on cancellation (error
// unchanged).
QImage renderPage(const Snapshot &snapshot, const Options &options, int page, WorkerControl &control,
                  QString &error);
QImage renderCheckedPage(const Snapshot &snapshot, const Options &options, int page,
                         WorkerControl &control, QString &error);

QString quoteCsvLabel(const QString &text);
// "events.csv": byte-order mark, header, one CR LF line per marker.
QByteArray buildEventIndex(const Snapshot &snapshot);

// Renders every page into a private staging folder in outputParent and publishes it under a new
// "chart-session-..." name; nothing is published or left behind otherwise. Worker thread.
Result exportSnapshot(const Snapshot &snapshot, const Options &options, const QString &outputParent,
                      WorkerControl &control);

// The published folder's name; tests replace it to make a name collide.
using FolderNameSource = std::function<QString(std::int32_t sessionId)>;
void setFolderNameSourceForTesting(FolderNameSource source);
QString defaultFolderName(std::int32_t sessionId);

struct ExportJob
{
    std::shared_ptr<const Snapshot> snapshot;
    Options options;
    QString outputParent;
    WorkerControl *control = nullptr;
    Result *result = nullptr;

    // The worker thread's function; never throws.
    void run();
};

}
