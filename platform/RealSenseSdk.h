#pragma once

#include <QString>

#include <memory>

// The 3D face-tracking camera's SDK. It does not exist on this platform: the layer always
// reports it absent, and callers take the road they take when the SDK is not installed.
namespace RealSenseSdk {

class Session
{
public:
    virtual ~Session() = default;
};

// Always false here.
bool available();

// Always null here; `error` receives why.
std::unique_ptr<Session> createSession(QString* error = nullptr);

}
