#pragma once

#include "camera/media/Mp4StreamCopyByteCorrespondence.h"

#include <QBuffer>
#include <QIODevice>

#include <functional>

// Runs the stream-copy byte correspondence and the avcC extradata correspondence over one private
// snapshot of the report and the same MP4 bytes
// ("supplied-mp4-avc1-packet-and-configuration-correspondence-1"). Failures are
// std::runtime_error with a "mp4_avc_composite_" code; those of the two verifications pass through.
namespace Mp4Avc1PacketConfigurationCorrespondence {

Mp4StreamCopyResult verify(QIODevice &mp4, QIODevice &report, const std::function<bool()> &cancel);

// Test seam: called with 1 or 2 and each in-memory device over the snapshot once it was opened for
// that verification, so that a device no real snapshot makes (one that would not open, or one
// whose bytes differ from the snapshot) reaches the checks behind it. Empty: no hook.
void setSnapshotDeviceHookForTesting(std::function<void(int verification, QBuffer &device)> hook);

}
