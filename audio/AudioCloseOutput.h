#pragma once

#include "evidence/EvidenceOutputFile.h"

#include <QJsonObject>

// The room-audio close's new files: the evidence output file with the close's codes and its
// sealed sidecar form.
class AudioCloseOutput : public EvidenceOutputFile
{
public:
    static const Codes codes;

    // "audio_close_pending_or_existing_never_retried" when the file cannot be created new.
    explicit AudioCloseOutput(const QString &path) : EvidenceOutputFile(path, codes) {}
    AudioCloseOutput(const QString &path, AbandonedReservation abandoned)
        : EvidenceOutputFile(path, codes, abandoned) {}

    // Seals and writes the record, then proves it through the same descriptor.
    void writeProtected(const QJsonObject &record);
};
