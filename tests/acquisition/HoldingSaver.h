#pragma once
// A recorder that, once armed, holds the next thread handing it a packet where a preemption of
// the device thread would: just before it takes the packet in, or just after. A held thread is
// let go by release() or, at the latest, when the recorder goes.

#include "acquisition/SaverEngine.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class HoldingSaver : public SaverEngine {
public:
    using SaverEngine::SaverEngine;
    ~HoldingSaver() override { release(); }

    void arm(bool beforeAdmission)
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_armed = true;
        m_before = beforeAdmission;
    }
    // True once a thread is held; false after two minutes without one.
    bool waitHeld()
    {
        std::unique_lock<std::mutex> held(m_lock);
        return m_changed.wait_for(held, std::chrono::minutes(2), [this] { return m_parked; });
    }
    void release()
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    void onKind5Packet(const DevicePacket& payload, const CameraRow* cameraRow) override
    {
        if (takesTurn(true))
            park();
        SaverEngine::onKind5Packet(payload, cameraRow);
        if (takesTurn(false))
            park();
    }

private:
    bool takesTurn(bool before)
    {
        std::lock_guard<std::mutex> held(m_lock);
        return m_armed && !m_parked && m_before == before;
    }
    void park()
    {
        std::unique_lock<std::mutex> held(m_lock);
        m_parked = true;
        m_changed.notify_all();
        m_changed.wait(held, [this] { return m_released; });
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_before = false;
    bool m_parked = false;
    bool m_released = false;
};
