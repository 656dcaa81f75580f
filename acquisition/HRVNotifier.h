#pragma once

struct HrvRecord;

// Receiver of the HRV engine's records (the examination window). Called on the engine's
// worker thread; the record is valid only during the call.
class HRVNotifier
{
public:
    virtual ~HRVNotifier();
    virtual void onHrvResult(int hrRaw, int beatTime, const HrvRecord *record) = 0;
};
