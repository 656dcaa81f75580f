/*
 * Runs external programs to their end for the media tests and moves whole files in and out of
 * memory. make() puts its arguments before the output path, so a caller can join testSource() with
 * encoder options such as baseline() and pass the joined list. A program that cannot be started
 * ends the whole test run through qFatal.
 */
#pragma once

// Programs the media tests check against: ffmpeg makes the media, ffprobe and coreutils read it.

#include "platform/DecoderPins.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace MediaTools {

inline QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1))
        qFatal("%s did not finish", qPrintable(program));
    // A non-zero exit is not fatal here: it reaches only a caller that passes exitCode.
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

// Writes `out` with ffmpeg from lavfi sources; fails the whole test program when ffmpeg fails.
inline void make(const QString &out, const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(QString::fromUtf8(DecoderPins::ffmpegPath),
                 QStringList{"-nostdin", "-loglevel", "error", "-y"} + arguments + QStringList{out});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        qFatal("ffmpeg failed: %s", ffmpeg.readAllStandardError().constData());
}

inline QStringList testSource(int frames, const QString &size = QStringLiteral("160x120"))
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=10").arg(size), "-frames:v", QString::number(frames)};
}

// Baseline H.264 has no B-frames, so decode order equals presentation order, and no edit list
// shifts the timeline.
inline QStringList baseline()
{
    return {"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-use_editlist", "0"};
}

// An empty result means either an empty file or one that could not be opened.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}
