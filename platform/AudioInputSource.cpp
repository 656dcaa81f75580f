/*
 * Chooses the process-wide sound input backend: an atomically held test override wins, otherwise a
 * single Qt backend serves.
 */
#include "platform/AudioInputSource.h"

#include "platform/QtAudioInputBackend.h"

#include <atomic>

AudioInputSource::~AudioInputSource() = default;
AudioInputBackend::~AudioInputBackend() = default;

namespace AudioInput {
namespace {
std::atomic<AudioInputBackend *> g_testBackend{nullptr};
}

AudioInputBackend &backend()
{
    if (AudioInputBackend *b = g_testBackend.load(std::memory_order_acquire))
        return *b;
    // Constructed on the first call that finds no override.
    static QtAudioInputBackend qtBackend;
    return qtBackend;
}

void setBackendForTesting(AudioInputBackend *backend)
{
    g_testBackend.store(backend, std::memory_order_release);
}

}
