/*
 * Builds ffmpeg argument lists for recording and for exporting room media, and interprets the text
 * that the tools give back. Device listings are parsed into names and labels, and names that are
 * ambiguous within a list are dropped. Capture arguments are assembled in a strict order, because
 * ffmpeg applies options to the next file named and numbers inputs as they appear. Probe output is
 * checked against the expected streams before its duration is returned. Nothing here starts a
 * process; bad input is reported by throwing Error.
 */
#include "next/device/RoomMediaArguments.h"

#include "evidence/KestrilonNextError.h"
#include "next/device/RoomMediaTools.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <QRegularExpression>

namespace KestrilonNext {

namespace {

// DirectShow input strings have the form video=NAME:audio=NAME, so a name holding one of these
// separators could be read as a second device. Quotes and line breaks are refused too. An empty
// name passes, which lets an unselected device through the check.
bool unsupportedName(const QString &name)
{
    return name.contains(QLatin1Char('"')) || name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'))
        || name.contains(QLatin1String(":audio=")) || name.contains(QLatin1String(":video="));
}

// "* name [description]" (the default source) or "  name [description]".
void parseListing(const QString &text, QJsonArray &names, QJsonObject &labels)
{
    // Greedy matching splits at the last " [", so "  a [b] [c]" gives the name "a [b]" and the
    // label "c". The trailing \s* tolerates a carriage return.
    static const QRegularExpression line(QStringLiteral("^[* ] (\\S(?:.*\\S)?) \\[(.*)\\]\\s*$"));
    for (const QString &row : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(row);
        // Headings and other lines that do not have the listing shape are skipped, not treated as
        // errors.
        if (!match.hasMatch())
            continue;
        const QString name = match.captured(1);
        // Duplicates are kept here on purpose: valuesOccurringOnce can drop an ambiguous name only
        // if it sees each occurrence. For labels, the last non-empty one wins.
        names.append(name);
        if (!match.captured(2).isEmpty())
            labels.insert(name, match.captured(2));
    }
}

}

// Produces one ffmpeg command with up to two outputs: the main file at partPath and, when a
// microphone is chosen, a separate WAV file beside it.
QStringList buildCaptureArguments(const QString &camera, const QString &microphone, const QString &partPath)
{
    if (camera.isEmpty() && microphone.isEmpty())
        throw Error(QStringLiteral("Select a camera and/or microphone"));
    for (const QString &name : {camera, microphone}) {
        if (unsupportedName(name))
            throw Error(QStringLiteral("Unsupported DirectShow device name"));
    }
    // With -n ffmpeg refuses to overwrite an existing file. Progress reports go to standard
    // output.
    QStringList a{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("warning"),
                  QStringLiteral("-n"), QStringLiteral("-progress"), QStringLiteral("pipe:1")};
    // The camera must be added before the microphone, since the stream maps below rely on that
    // input order.
    if (!camera.isEmpty())
        a << captureInputArguments(QStringLiteral("video"), camera);
    if (!microphone.isEmpty())
        a << captureInputArguments(QStringLiteral("audio"), microphone);
    a << QStringLiteral("-t") << QStringLiteral("180");
    // With both devices the camera is input 0 and the microphone input 1; a microphone alone is
    // input 0.
    const QString audioInput = camera.isEmpty() ? QStringLiteral("0:a:0") : QStringLiteral("1:a:0");
    if (!camera.isEmpty()) {
        a << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-c:v") << QStringLiteral("libx264")
          << QStringLiteral("-preset") << QStringLiteral("veryfast") << QStringLiteral("-crf") << QStringLiteral("18")
          << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-fps_mode")
          << QStringLiteral("vfr");
    } else {
        a << QStringLiteral("-vn");
    }
    if (!microphone.isEmpty()) {
        // The filter chain prints the RMS level to standard output, the same stream as the
        // progress reports, so a reader has to tell the two kinds of line apart. reset=1 restarts
        // the statistics at each audio frame, giving a current level and not a running average.
        a << QStringLiteral("-map") << audioInput << QStringLiteral("-c:a") << QStringLiteral("aac")
          << QStringLiteral("-b:a") << QStringLiteral("192k") << QStringLiteral("-af")
          << QStringLiteral("astats=metadata=1:reset=1,ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=-");
    } else {
        a << QStringLiteral("-an");
    }
    // -fs caps the output size in bytes. These options must come before partPath to apply to it.
    a << QStringLiteral("-fs") << QStringLiteral("900000000") << QStringLiteral("-movflags")
      << QStringLiteral("+faststart") << partPath;
    if (!microphone.isEmpty()) {
        // Options do not carry over from one output to the next, so the map, the 180 second limit
        // and a size cap are given again. This output stores uncompressed 32-bit samples in the
        // directory of partPath.
        a << QStringLiteral("-map") << audioInput << QStringLiteral("-vn") << QStringLiteral("-c:a")
          << QStringLiteral("pcm_s32le") << QStringLiteral("-t") << QStringLiteral("180") << QStringLiteral("-fs")
          << QStringLiteral("512000000")
          << QFileInfo(partPath).absolutePath() + QStringLiteral("/audio-original.part.wav");
    }
    return a;
}

// Copies the chosen streams into a new file without encoding them again.
QStringList buildExportArguments(const QString &source, const QString &output, bool withAudio, bool withVideo)
{
    if (!withAudio && !withVideo)
        throw Error(QStringLiteral("No selected media stream"));
    // Options placed before -i govern the input: only the file protocol is allowed, and the format
    // is fixed to mov instead of being guessed from the content. -copyts and -copytb 1 keep the
    // source timestamps and time base.
    QStringList a{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("warning"),
                  QStringLiteral("-n"), QStringLiteral("-copyts"), QStringLiteral("-copytb"), QStringLiteral("1"),
                  QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-f"),
                  QStringLiteral("mov"), QStringLiteral("-i"), source};
    if (withVideo)
        a << QStringLiteral("-map") << QStringLiteral("0:v:0");
    else
        a << QStringLiteral("-vn");
    if (withAudio)
        a << QStringLiteral("-map") << QStringLiteral("0:a:0");
    else
        a << QStringLiteral("-an");
    // Disabling the negative timestamp shift belongs with -copyts above; otherwise the muxer could
    // move the times. Global metadata of the source is left out through -map_metadata -1.
    a << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-map_metadata") << QStringLiteral("-1")
      << QStringLiteral("-avoid_negative_ts") << QStringLiteral("disabled") << QStringLiteral("-movflags")
      << QStringLiteral("+faststart") << output;
    return a;
}

QJsonObject parseCaptureDevices(const QString &v4l2Listing, const QString &pulseListing)
{
    QJsonArray video, audio;
    QJsonObject labels;
    parseListing(v4l2Listing, video, labels);
    parseListing(pulseListing, audio, labels);
    // Uniqueness is judged within each list, so a name found once in video and once in audio stays
    // in both.
    const QJsonArray videoOnce = valuesOccurringOnce(video);
    const QJsonArray audioOnce = valuesOccurringOnce(audio);
    // Labels were collected before duplicates were removed, so only those of surviving names are
    // carried over. Both lists share one label object; for a name in both, a non-empty audio label
    // replaces the video one.
    QJsonObject kept;
    for (const QJsonArray &list : {videoOnce, audioOnce}) {
        for (const QJsonValue &name : list) {
            if (labels.contains(name.toString()))
                kept.insert(name.toString(), labels.value(name.toString()));
        }
    }
    return QJsonObject{{QStringLiteral("video"), videoOnce}, {QStringLiteral("audio"), audioOnce},
                       {QStringLiteral("labels"), kept}};
}

double probedDurationMs(const QByteArray &probeJson, bool withVideo, bool withAudio)
{
    // The size limit is applied before parsing, so oversized output is never handed to the JSON
    // parser. Empty input fails in the parser instead.
    if (probeJson.size() > 65536)
        throw Error(QStringLiteral("Invalid media evidence"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(probeJson, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw Error(QStringLiteral("Invalid media evidence"));
    const QJsonObject probe = document.object();
    if (!probe.value(QStringLiteral("streams")).isArray() || !probe.value(QStringLiteral("format")).isObject())
        throw Error(QStringLiteral("Invalid media evidence"));
    int videoStreams = 0, audioStreams = 0;
    // Stream types other than video and audio, such as subtitles or data, reject the whole file.
    for (const QJsonValue &stream : probe.value(QStringLiteral("streams")).toArray()) {
        const QJsonValue type = stream.toObject().value(QStringLiteral("codec_type"));
        if (!stream.isObject() || !type.isString())
            throw Error(QStringLiteral("Invalid media stream evidence"));
        if (type.toString() == QLatin1String("video"))
            ++videoStreams;
        else if (type.toString() == QLatin1String("audio"))
            ++audioStreams;
        else
            throw Error(QStringLiteral("Invalid media stream evidence"));
    }
    // The duration is expected as a JSON string of decimal seconds; a JSON number is refused.
    const QJsonValue durationText = probe.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration"));
    // Anchored to the whole text: "$" alone would let a trailing line feed through.
    static const QRegularExpression durationPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,6}(?:\\.[0-9]{1,9})?")));
    if (!durationText.isString() || !durationPattern.match(durationText.toString()).hasMatch())
        throw Error(QStringLiteral("Invalid media clock/duration evidence"));
    bool ok = false;
    // The C locale keeps the decimal point independent of the user's settings. "12.5" gives 12500
    // ms.
    const double durationMs = QLocale::c().toDouble(durationText.toString(), &ok) * 1000.0;
    // The limit leaves 5 seconds above the 180 second capture limit. "0.0" fits the pattern but is
    // refused here. Stream counts must match exactly, so an unexpected audio track fails just as a
    // missing one does.
    if (!ok || !std::isfinite(durationMs) || durationMs <= 0 || durationMs > 185000
        || videoStreams != (withVideo ? 1 : 0) || audioStreams != (withAudio ? 1 : 0))
        throw Error(QStringLiteral("Invalid media stream evidence"));
    return durationMs;
}

// Drops repeated values altogether instead of keeping one copy: [a, b, a] gives [b]. The order of
// the remaining values is kept.
QJsonArray valuesOccurringOnce(const QJsonArray &values)
{
    QJsonArray once;
    for (const QJsonValue &value : values) {
        int count = 0;
        // The inner loop also meets the value itself, so a count of 1 means that there is no other
        // equal entry.
        for (const QJsonValue &other : values)
            count += other == value ? 1 : 0;
        if (count == 1)
            once.append(value);
    }
    return once;
}

}
