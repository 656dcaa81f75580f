// A held evidence file that counts the bytes its reads deliver, so that a test can see how much of
// a recording a check read.
#pragma once

#include "evidence/LockedEvidenceFile.h"

#include <algorithm>

class CountingHeldFile : public LockedEvidenceFile
{
public:
    explicit CountingHeldFile(const QString &path) : LockedEvidenceFile(path, 1 << 30) {}
    qint64 bytesRead = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 got = LockedEvidenceFile::readData(data, maxSize);
        bytesRead += std::max<qint64>(got, 0);
        return got;
    }
};
