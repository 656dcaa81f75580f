#pragma once

#include "camera/media/Mp4StreamCopyByteCorrespondence.h"

#include <QIODevice>

#include <functional>

// Runs the stream-copy byte correspondence and the avcC extradata correspondence over one private
// snapshot of the report and the same MP4 bytes
// ("supplied-mp4-avc1-packet-and-configuration-correspondence-1"). Failures are
// std::runtime_error with a "mp4_avc_composite_" code; those of the two verifications pass through.
namespace Mp4Avc1PacketConfigurationCorrespondence {

Mp4StreamCopyResult verify(QIODevice &mp4, QIODevice &report, const std::function<bool()> &cancel);

}
