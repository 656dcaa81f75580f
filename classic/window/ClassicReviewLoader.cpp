/*
 * Prepares a recorded session for review: it decides whether the review may open, gathers question
 * and answer marks from the database, and decodes the chart and camera files into sample series.
 * Both loadReviewSamples overloads end in one chunked record reader, fed by a file descriptor or a
 * QIODevice, so the two sources decode alike. The loaders append to the structures they are given
 * and keep no state between calls, so a caller wanting one session alone passes empty ones.
 */
#include "classic/window/ClassicReviewLoader.h"
#include "classic/window/SessionControl.h"

#include "app/ClassicDatabase.h"
#include "evidence/ExportFileName.h"
#include "evidence/InterfaceText.h"
#include "next/handoff/SessionSidecar.h"

#include <QDateTime>
#include <QIODevice>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens an existing regular file for reading, never through a link at its end.
int openRecording(const QString& path)
{
    // A NUL inside the name would end the C string early, and open would act on a different,
    // shorter path.
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || native.contains('\0'))
        return ClassicReviewLoader::invalidHandle;
    // O_NOFOLLOW looks at the last path component only; links among the folders are still
    // followed. O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which
    // the check below then turns away.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return ClassicReviewLoader::invalidHandle;
    // The open descriptor is checked, not the path again, so the file checked is the file read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ClassicReviewLoader::invalidHandle;
    }
    return fd;
}

// Calls `record` for every whole record `readSome` hands out; a short tail ends the read.
template <typename ReadSome, typename Record>
void readRecordsFrom(ReadSome readSome, int recordSize, Record record)
{
    const int perChunk = 4096;
    QByteArray buffer(recordSize * perChunk, Qt::Uninitialized);
    qint64 held = 0;
    // A read may stop in the middle of a record, so the remainder is carried over. With 26-byte
    // records and a first read of 100 bytes, 3 records (78 bytes) are handed out, 22 bytes move to
    // the front and the next read continues at offset 22. Less than one record is ever carried, so
    // the size asked for is never 0 and a result of 0 is not a full buffer.
    for (;;) {
        const qint64 got = readSome(buffer.data() + held, qint64(buffer.size() - held));
        if (got <= 0)
            return;
        held += got;
        const qint64 whole = held / recordSize;
        for (qint64 i = 0; i < whole; ++i)
            record(reinterpret_cast<const unsigned char*>(buffer.constData() + i * recordSize));
        const qint64 used = whole * recordSize;
        if (used < held)
            std::memmove(buffer.data(), buffer.constData() + used, std::size_t(held - used));
        held -= used;
    }
}

template <typename Record>
void readRecords(int fd, int recordSize, Record record)
{
    readRecordsFrom(
        [fd](char* data, qint64 size) -> qint64 {
            // A read interrupted by a signal is repeated; otherwise its -1 would end the loop like
            // the end of the file and cut the samples short.
            for (;;) {
                const ssize_t got = ::read(fd, data, std::size_t(size));
                if (got < 0 && errno == EINTR)
                    continue;
                return qint64(got);
            }
        },
        recordSize, record);
}

template <typename Record>
void readRecords(QIODevice& device, int recordSize, Record record)
{
    readRecordsFrom([&device](char* data, qint64 size) { return device.read(data, size); }, recordSize, record);
}

bool entryExists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}

ClassicReviewLoader::Decision ClassicReviewLoader::decide(const Busy& busy, ClassicDatabase* db,
                                                          const QString& sessionsFolder, int sessionId)
{
    Decision d;
    if (busy.fileWorkActive || busy.audioCloseRunning) {
        d.error = trInterface("Room audio preservation is finishing in the background. Keep all session files; no "
                              "complete recording is certified yet.");
        return d;
    }
    if (busy.audioSetupOpen) {
        d.error = trInterface("Close audio setup before opening Review.");
        return d;
    }
    if (busy.sessionActive) {
        d.error = trInterface("Stop recording before opening Review");
        return d;
    }
    d.receiptPath = preparedReceiptPath(sessionsFolder, std::max(sessionId, 1));
    int option = 0;
    const bool optionSet = db && db->readOption(QStringLiteral("native-prepared-session-%1").arg(sessionId), option)
        && option != 0;
    // Anything at the receipt's name, even a dangling link, keeps the session from the plain road.
    const bool receipt = entryExists(d.receiptPath);
    // An option without its receipt must stop here, or it would pass as a plain session further
    // down. The reverse is accepted: a receipt alone is enough for Prepared.
    if (optionSet && !receipt) {
        d.error = trInterface("Prepared session receipt is missing. Restore the exact receipt and event journal; no "
                              "fallback to current master wording is allowed.");
        return d;
    }
    if (receipt) {
        d.kind = Kind::Prepared;
        return d;
    }
    if (sessionId < 1) {
        d.error = trInterface("Invalid legacy session selected.");
        return d;
    }
    d.kind = Kind::Plain;
    return d;
}

bool ClassicReviewLoader::loadReviewMarkers(ClassicDatabase& db, int sessionId, const QuestionLookup& lookup,
                                            const QString& yesSuffix, const QString& noSuffix, ReviewMarkers& out)
{
    struct Details {
        QString text, color, type;
        bool expected = false;
        int sn = 0, timernext = 0;
    };
    // The result of either lookup is ignored: a question that is not found keeps the defaults or
    // whatever the lookup set, and its mark is still added.
    auto details = [&](int questionId) {
        Details d;
        if (lookup)
            lookup(questionId, d.text, d.expected, d.color, d.type, d.sn, d.timernext);
        else
            db.question(questionId, d.text, d.expected, d.color, d.type, d.sn, d.timernext);
        return d;
    };

    QVector<int> times, ids, toAsk, sinceAnswer;
    const bool questionsRead = db.sessionQuestions(sessionId, times, ids, toAsk, sinceAnswer);
    // The four lists run in parallel and the shortest bounds the loop: sizes 5, 5, 4 and 5 give 4
    // marks.
    const int asked = std::min({times.size(), ids.size(), toAsk.size(), sinceAnswer.size()});
    for (int i = 0; i < asked; ++i) {
        const Details d = details(ids[i]);
        ReviewQuestionEntry entry;
        entry.color = d.color;
        entry.type = d.type;
        entry.text = d.text + (d.expected ? yesSuffix : noSuffix);
        entry.expected = d.expected;
        entry.sn = d.sn;
        entry.timernext = d.timernext;
        entry.current = out.entries.isEmpty();
        out.entries.append(entry);

        ReviewMark mark;
        mark.flag = d.expected;
        mark.sample = times[i];
        mark.label = d.type + QString::number(d.sn);
        mark.color = d.color;
        mark.timeText = QString::number(toAsk[i]);
        mark.gapText = gapText(sinceAnswer[i]);
        mark.questionIndex = i;
        out.questionMarks.append(mark);
    }

    QVector<int> answerTimes, answerIds, toAnswer;
    QVector<bool> answers;
    const bool answersRead = db.sessionAnswers(sessionId, answerTimes, answerIds, answers, toAnswer);
    const int answered = std::min({answerTimes.size(), answerIds.size(), answers.size(), toAnswer.size()});
    for (int i = 0; i < answered; ++i) {
        const Details d = details(answerIds[i]);
        ReviewMark mark;
        // Here the flag is the answer given; on a question mark it is the expected one.
        mark.flag = answers[i];
        mark.sample = answerTimes[i];
        mark.label = d.type + QString::number(d.sn);
        mark.color = d.color;
        mark.timeText = QString::number(toAnswer[i]);
        mark.questionIndex = i;
        out.answerMarks.append(mark);
    }
    return questionsRead && answersRead;
}

namespace {

template <typename Source>
void appendChartRecords(Source&& source, ReviewSamples& out)
{
    // The kind is taken only while the series are empty, so a second file appended to the same
    // samples leaves it as it was.
    bool first = out.channels[0].isEmpty();
    readRecords(source, ClassicReviewLoader::chartRecordSize, [&](const unsigned char* r) {
        // Bytes 0 to 23 hold twelve unsigned 16-bit values, low byte first: 0x34 0x12 gives
        // 0x1234, that is 4660. A record adds one value to each channel and one event, which keeps
        // their indices in step.
        for (int s = 0; s < ReviewSamples::chartSlots; ++s)
            out.channels[std::size_t(s)].append(float(std::uint16_t(r[2 * s] | (r[2 * s + 1] << 8))));
        out.events.push_back(r[24]);
        if (first) {
            out.twelveChannelKind = r[25] != 0;
            first = false;
        }
    });
}

template <typename Source>
void appendCameraRecords(Source&& source, ReviewSamples& out)
{
    readRecords(source, ClassicReviewLoader::cameraRecordSize, [&](const unsigned char* r) {
        for (int k = 0; k < ReviewSamples::cameraMeasures; ++k) {
            // The shifts make the result independent of the host's byte order: 00 00 80 3F gives
            // 0x3F800000, which is 1.0. The casts come first because a byte of 0x80 or more,
            // promoted to int, would reach the sign bit when shifted by 24.
            const std::uint32_t bits = std::uint32_t(r[4 * k]) | (std::uint32_t(r[4 * k + 1]) << 8)
                | (std::uint32_t(r[4 * k + 2]) << 16) | (std::uint32_t(r[4 * k + 3]) << 24);
            float value;
            std::memcpy(&value, &bits, sizeof value); // bit for bit, NaN payloads included
            out.camera[std::size_t(k)].append(value);
        }
    });
}

}

void ClassicReviewLoader::loadReviewSamples(const QString& sessionsFolder, int sessionId, int chartHandle,
                                            int cameraHandle, ReviewSamples& out)
{
    // Remembered before a handle is opened, so that only a descriptor opened here is closed here.
    // The camera file is read even when the chart cannot be opened.
    const bool ownChart = chartHandle == invalidHandle;
    const int chart = ownChart ? openRecording(sessionsFolder + QString::number(sessionId)) : chartHandle;
    if (chart != invalidHandle) {
        appendChartRecords(chart, out);
        if (ownChart)
            ::close(chart);
    }

    const bool ownCamera = cameraHandle == invalidHandle;
    const int camera =
        ownCamera ? openRecording(sessionsFolder + QStringLiteral("cam") + QString::number(sessionId)) : cameraHandle;
    if (camera != invalidHandle) {
        appendCameraRecords(camera, out);
        if (ownCamera)
            ::close(camera);
    }
}

void ClassicReviewLoader::loadReviewSamples(QIODevice* chart, QIODevice* camera, ReviewSamples& out)
{
    if (chart)
        appendChartRecords(*chart, out);
    if (camera)
        appendCameraRecords(*camera, out);
}

bool ClassicReviewLoader::composeSessionLabel(ClassicDatabase& db, int sessionId, QString& label,
                                              std::uint32_t& startTime)
{
    int customerId = 0, time = 0;
    if (!db.session(sessionId, customerId, time))
        return false;
    QString name, note;
    if (!db.customer(customerId, name, note))
        return false;
    // The time arrives as a signed int; the cast turns a negative one into a moment past
    // 2147483647 instead of one before 1970.
    const std::uint32_t seconds = std::uint32_t(time);
    // The label names the export's files: the stored name may hold '/', "..", or anything typed.
    label = ExportFileName::fromText(name) + SessionControl::sessionStamp(qint64(seconds));
    startTime = seconds;
    return true;
}

QString ClassicReviewLoader::gapText(int seconds)
{
    // The C++ remainder keeps the sign, so 3600 is added and the remainder taken again: -5 becomes
    // 3595 and shows as 59:55. Whole hours drop out: 3725 gives 125 and shows as 02:05.
    const int s = ((seconds % 3600) + 3600) % 3600;
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}
