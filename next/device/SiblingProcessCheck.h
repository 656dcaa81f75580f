#pragma once

#include "platform/RunningProcesses.h"

#include <functional>

namespace KestrilonNext {

using ProcessListFunction = std::function<QVector<RunningProcess>()>;

// True when a process other than 'ownPid' is another acquisition program: the lower-cased base
// name of its executable (its kernel name when the link cannot be read) starts with "kestrilon"
// or is exactly "harrowfield.exe" or "pennaquay.exe".
bool siblingAcquisitionProcessRunning(const QVector<RunningProcess> &processes, qint64 ownPid);

// Throws KestrilonNext::Error "Close other Kestrilon / Harrowfield / Pennaquay acquisition
// processes first" when a sibling runs, or when the list could not be read (it does not even
// hold this process).
void requireNoSiblingAcquisitionProcess(const ProcessListFunction &list = ProcessListFunction());

}
