#pragma once

#include "platform/PendingRecordSweep.h"

#include <QString>

namespace KestrilonNext {

// What a killed room media writer left in a session's media folder: the pending name of a
// capture intent, receipt or annotation, or a removal name. A whole record takes its own name;
// what is torn or would take a name that is taken moves into the media folder's quarantine
// ("<media folder>.quarantine"), where a person can inspect it; the media folder itself then holds
// only the names a session bundle carries. Part recordings keep their names: they are evidence.
class RoomMediaLeftovers
{
public:
    static QString quarantineFolderOf(const QString &mediaFolder);
    // Nothing happens when the folder does not exist; a file a live writer holds is left alone.
    static PendingRecordSweep::Result settle(const QString &mediaFolder);
};

}
