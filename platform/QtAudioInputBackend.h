#pragma once

#include "platform/AudioInputSource.h"

// Sound input through Qt Multimedia (QAudioInput in pull mode on a thread of its own).
class QtAudioInputBackend : public AudioInputBackend
{
public:
    QStringList inputDeviceNames() override;
    OpenResult openInput(int deviceIndex, const AudioInputFormat &format,
                         std::unique_ptr<AudioInputSource> *source) override;
};
