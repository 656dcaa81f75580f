#pragma once

#include "platform/PendingRecordSweep.h"

#include <QString>
#include <QStringList>

namespace KestrilonNext {

// What a killed room media writer left in a session's media folder: the pending name of a
// capture intent, receipt or annotation, or a removal name. A whole record takes its own name;
// what is torn or would take a name that is taken moves into the media folder's quarantine
// ("<media folder>.quarantine"), where a person can inspect it; the media folder itself then holds
// only the names a session bundle carries. Part recordings keep their names: they are evidence.
// A part recording or part audio file that is only a second name of its published file (a kill
// between publishing and removing the part name) loses that name.
//
// In a folder that MP4 exports go to, the same is done for an export's receipt
// ("<name>.mp4.json"), with "<folder>/quarantine", and for the part name of a published export.
class RoomMediaLeftovers
{
public:
    static QString quarantineFolderOf(const QString &mediaFolder);
    // Nothing happens when the folder does not exist; a file a live writer holds is left alone.
    static PendingRecordSweep::Result settle(const QString &mediaFolder);
    // The part files still in the media folder: media that was never verified, kept as evidence.
    static QStringList unverifiedPartFiles(const QString &mediaFolder);
    static PendingRecordSweep::Result settleExportFolder(const QString &exportFolder);
};

}
