#pragma once

#include "platform/ChildProcess.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class LockedEvidenceFile;

namespace KestrilonNext {

// The locks of one room media operation: the two pinned tools, the verified media it reads and
// the files it produced while they are verified. Always held through shared ownership; dropping
// the last reference closes every file.
struct RoomMediaOperationLease
{
    std::shared_ptr<LockedEvidenceFile> ffmpegTool;
    std::shared_ptr<LockedEvidenceFile> ffprobeTool;
    std::vector<std::shared_ptr<LockedEvidenceFile>> sourceFiles;
    std::vector<std::shared_ptr<LockedEvidenceFile>> outputFiles;
    QString folder;
    QJsonObject binding;
    QJsonObject receipt;
};

// Tools: at most 128 MiB. Media files: 1 GiB. A receipt.json: 1 MiB.
constexpr qint64 roomMediaToolLimit = 134217728;
constexpr qint64 roomMediaFileLimit = 1073741824;
constexpr qint64 roomMediaReceiptLimit = 1048576;

// Debian's ffmpeg and ffprobe, the binaries the project was configured with.
QString roomMediaFfmpegPath();
QString roomMediaFfprobePath();
QString ffmpegPinnedDigest();
QString ffprobePinnedDigest();

// Locks the tool and proves its bytes are the pinned build; "room_media_tool_unverified"
// (std::runtime_error) otherwise. Errors of the lock itself pass through.
std::shared_ptr<LockedEvidenceFile> openPinnedTool(const QString &path, const QString &expectedDigest);
std::pair<std::shared_ptr<LockedEvidenceFile>, std::shared_ptr<LockedEvidenceFile>> openPinnedTools();

// Creates a new indented JSON file, never replacing a name that exists or appears meanwhile,
// and reads it back before returning. Throws KestrilonNext::Error.
void writeNewEvidenceJson(const QString &path, const QJsonObject &object);

// A room media child: its own process group, killed with its owner, and every file it writes
// readable by the owner only (umask 077).
class RoomMediaProcess : public ChildProcess
{
    Q_OBJECT
public:
    using ChildProcess::ChildProcess;

protected:
    void setupChildProcess() override;
};

// Test seams, reachable from code only: other tool files and pins, and other capture inputs in
// place of the v4l2 camera and the PulseAudio microphone. An empty path restores the default.
void setRoomMediaToolsForTesting(const QString &ffmpegPath, const QString &ffmpegDigest,
                                 const QString &ffprobePath, const QString &ffprobeDigest);
// Answers the input arguments for a camera ("video") or microphone ("audio") name.
using CaptureInputFunction = std::function<QStringList(const QString &kind, const QString &name)>;
void setCaptureInputsForTesting(CaptureInputFunction inputs);
QStringList captureInputArguments(const QString &kind, const QString &name);

}
