#pragma once

#include <QIODevice>
#include <QJsonObject>
#include <QString>

#include <functional>

struct Mp4AvccResult
{
    QJsonObject report;
    QString sourceSha256;
    QString reportSha256;
};

// Binds the first video track's avcC body (configuration version 1, Baseline only, no extension
// bytes) to the extradata line of a supplied stream-copy report
// ("supplied-mp4-avcc-extradata-correspondence-1"). Failures are std::runtime_error with a
// "mp4_avcc_" code; those of the two audits pass through unchanged.
namespace Mp4AvccExtradataCorrespondence {

Mp4AvccResult verify(QIODevice &mp4, QIODevice &report, const std::function<bool()> &cancel);

}
