#pragma once

#include <QIODevice>
#include <QJsonObject>
#include <QString>

#include <functional>

// Audits the framehash report the owned decoder writes on its standard output (version 2,
// SHA-256 per frame, one raw video stream) into "supplied-ffmpeg-framehash-audit-1". Refuses the
// whole report at the first deviation with an exception whose what() is a "framehash_" code;
// any other failure inside becomes std::runtime_error "framehash_reader_failure". The statement
// only describes the report: it may be a prefix of the real decode.
namespace FfmpegFramehashAudit {

QJsonObject audit(QIODevice &report, const QString &expectedPixelPolicy, const std::function<bool()> &cancel);

// The producer line the audit accepts: that of the pinned decoder.
QString expectedSoftwareLine();

}
