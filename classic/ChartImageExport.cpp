/*
 * Turns a recorded snapshot into numbered PNG pages and an events.csv index in a new folder.
 * exportSnapshot validates, sweeps left-over staging folders, renders and stores the pages in a
 * hidden staging folder, and renames that folder into place at the end, so a half-made export does
 * not get the final name. Validation must come first, since renderPage relies on its bounds and on
 * sorted positions. A WorkerControl shared with the caller carries cancel requests in and progress
 * out; on cancel or failure the Staging destructor removes what was made.
 */
#include "classic/ChartImageExport.h"

#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QLineF>
#include <QMutex>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ChartImageExport {

namespace {

const QColor headingInk(QStringLiteral("#18334a"));
const QColor secondaryInk(QStringLiteral("#556b7b"));
const QColor gridInk(QStringLiteral("#e0e7ed"));
// Also the trace colour of a channel that brings no valid colour of its own.
const QColor accent(QStringLiteral("#167b95"));
const QColor oddBand(QStringLiteral("#f6f9fb"));
const QColor defaultMarker(QStringLiteral("#ab5739"));

// "Segoe UI" is not shipped on Linux; Liberation Sans has its metrics class.
QFont pageFont(int pixels, bool bold)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(pixels);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

bool cancelled(const WorkerControl &control)
{
    return control.cancelRequested.load();
}

std::int64_t pageSpan(const Snapshot &snapshot, const Options &options)
{
    // Samples per page on the 60 Hz timeline: 30 seconds give 1800. Zero means one overview page
    // over the whole recording. The factor is widened before the multiplication so that the
    // product is formed in 64 bits.
    return options.secondsPerImage == 0 ? snapshot.sampleCount : std::int64_t(options.secondsPerImage) * 60;
}

bool finite(float v)
{
    return std::isfinite(v);
}

QString pad(std::int64_t value, int width)
{
    // The width is a minimum: 7 at width 3 gives 007, while 1234 keeps its four digits.
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// Guards the name source below. exportSnapshot copies the source under this lock and calls the
// copy after releasing it, so a slow source does not hold up others.
QMutex nameSourceMutex;
FolderNameSource &nameSource()
{
    static FolderNameSource source;
    return source;
}

QString errnoText(int error)
{
    // A zero error becomes EIO, so that a failure is not reported with the text for success.
    return QString::fromLocal8Bit(std::strerror(error ? error : EIO));
}

const QRegularExpression &stagingNamePattern()
{
    // Must match the names Staging::create draws, a fixed prefix and six letters or digits;
    // otherwise left-over folders would not be recognised. The end is \z because $ would also
    // accept a trailing newline.
    static const QRegularExpression pattern(QStringLiteral("^\\.kestrilon-export-[A-Za-z0-9]{6}\\z"));
    return pattern;
}

// The chosen folder, locked against a sweep of left-over staging folders while one is made: a
// new staging folder is locked before any sweep can see it.
class StagingParentLock
{
public:
    StagingParentLock(const QString &parent, int operation)
        : m_fd(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
        // Blocks until the lock is granted and starts again when a signal interrupts the wait. If
        // the folder could not be opened, no lock is taken and descriptor() stays negative, which
        // callers can test.
        if (m_fd >= 0)
            while (::flock(m_fd, operation) != 0 && errno == EINTR) {
            }
    }
    ~StagingParentLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice and drop the lock while the other object still
    // counts on it.
    StagingParentLock(const StagingParentLock &) = delete;
    StagingParentLock &operator=(const StagingParentLock &) = delete;
    int descriptor() const { return m_fd; }

private:
    int m_fd;
};

// The staging folders killed exports left beside 'parent': the images and index in them are
// copies, made again by any export; a folder a live export holds locked stays.
void settleStagingLeftovers(const QString &parent)
{
    // The finished names and their pending forms as saveNew builds them, such as chart-001.png and
    // .chart-001.png.part. Three digits is the least, because page 1000 is written with four.
    static const QRegularExpression content(QStringLiteral(
        "^(?:chart-[0-9]{3,}\\.png|events\\.csv)\\z|^\\.(?:chart-[0-9]{3,}\\.png|events\\.csv)\\.part\\z"));
    // Exclusive, against the shared lock in Staging::create: the sweep waits until a folder being
    // made has had its own lock attempt, and no new one can start until the sweep ends.
    const StagingParentLock parentLock(parent, LOCK_EX);
    if (parentLock.descriptor() < 0)
        return;
    const QStringList names = QDir(parent).entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!stagingNamePattern().match(name).hasMatch())
            continue;
        const QByteArray native = QFile::encodeName(name);
        const int folder = ::openat(parentLock.descriptor(), native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        // Tried without waiting: a live export holds this lock, so the attempt fails and the
        // folder is skipped. The lock also works between two exports in one process, since flock
        // belongs to the open file description. Closing the folder below releases it.
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0) {
            LeftoverFile::settleCopiesIn(parent + QLatin1Char('/') + name, content);
            ::fsync(folder);
            // Removed only once empty: anything else in it stays, under its name.
            if (::unlinkat(parentLock.descriptor(), native.constData(), AT_REMOVEDIR) == 0)
                ::fsync(parentLock.descriptor());
        }
        ::close(folder);
    }
}

// The staging folder and the names this export made in it; anything else found there is left
// alone, so a planted link can never steer the removal elsewhere. It is held locked while the
// export lives.
class Staging
{
public:
    ~Staging()
    {
        // Emptied before the lock is dropped, so that a sweep does not work on the same folder at
        // the same time.
        removeUnpublished();
        if (m_lockFd >= 0)
            ::close(m_lockFd);
    }

    bool create(const QString &parent)
    {
        static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        // Shared, so several exports can make their folders at once while a sweep is kept out. It
        // is released when create returns; from then on the folder's own lock marks it as in use.
        const StagingParentLock parentLock(parent, LOCK_SH);
        // Only a name that is already taken leads to another draw, up to 64 times. Any other
        // failure, such as a missing permission, would meet the next name as well and ends the
        // attempt.
        for (int attempt = 0; attempt < 64; ++attempt) {
            QString name = QStringLiteral(".kestrilon-export-");
            // The array size counts the terminating zero, hence the minus one; bounded excludes
            // its upper end, so the index runs from 0 to 61 over the 62 characters.
            for (int i = 0; i < 6; ++i)
                name += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
            const QString path = parent + QLatin1Char('/') + name;
            const NewFile::Status status = NewFile::createFolder(path, 0700);
            if (status == NewFile::Status::Exists)
                continue;
            if (status != NewFile::Status::Ok)
                return false;
            m_parent = parent;
            m_name = name;
            // Held by identity from here: only this folder is ever published or emptied.
            QList<QByteArray> folders;
            QByteArray leaf;
            // The parent is held open, and the new folder's device and inode are noted. Later
            // steps compare against these rather than trusting the name, which could by then lead
            // to another folder.
            if (!NewFile::splitPath(path, folders, leaf))
                return false;
            m_parentHeld = NewFile::holdFolder(folders);
            if (!m_parentHeld.isValid()
                || HeldFile::describeName(&m_parentHeld, leaf, HeldFile::Kind::Folder, m_identity)
                    != HeldFile::Fault::None)
                return false;
            m_lockFd = ::openat(m_parentHeld.descriptor(), leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The lock is put on the descriptor only if it is the very folder described above,
            // compared by device and inode. The descriptor stays open for the life of this object,
            // because closing it would release the lock.
            struct stat locked;
            if (m_lockFd >= 0 && ::fstat(m_lockFd, &locked) == 0 && quint64(locked.st_dev) == m_identity.device
                && quint64(locked.st_ino) == m_identity.inode)
                ::flock(m_lockFd, LOCK_EX | LOCK_NB);
            return true;
        }
        return false;
    }

    QString path() const { return m_parent + QLatin1Char('/') + m_name; }
    // Names are noted before the files are made, so that a step failing halfway still leaves its
    // file on the removal list. A noted name that does not exist merely makes its unlink fail.
    void remember(const QString &name) { m_created << QFile::encodeName(name); }
    void published() { m_published = true; }
    // Whether 'name' beside the staging folder leads to the folder this export made.
    bool isUnder(const QString &name) const
    {
        // Needed after a publish whose rename took effect but whose sync failed: the final name is
        // then looked up and its identity compared with the folder made in create.
        HeldFile::Identity now;
        return m_parentHeld.isValid()
            && HeldFile::describeName(&m_parentHeld, QFile::encodeName(name), HeldFile::Kind::Folder, now)
            == HeldFile::Fault::None
            && now.sameObject(m_identity);
    }
    // Publishes the staging folder under 'finalName' beside it, only while its name still leads to
    // the folder this export made.
    NewFile::Status publishAs(const QString &finalName) const
    {
        if (!m_parentHeld.isValid())
            return NewFile::Status::FolderUnavailable;
        return NewFile::publishFolder(m_parentHeld.descriptor(), QFile::encodeName(m_name), m_identity.device,
                                      m_identity.inode, QFile::encodeName(finalName));
    }

    void removeUnpublished()
    {
        // Does nothing after published() or when no folder was made. Clearing the name at the end
        // makes a second call harmless.
        if (m_published || m_name.isEmpty())
            return;
        const int parent = ::open(QFile::encodeName(m_parent).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (parent < 0)
            return;
        const QByteArray name = QFile::encodeName(m_name);
        const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The folder is opened first and then checked through the descriptor, so the unlinks below
        // act on exactly the folder that was compared, even if the name is changed in between.
        struct stat opened;
        if (folder >= 0
            && (::fstat(folder, &opened) != 0 || quint64(opened.st_dev) != m_identity.device
                || quint64(opened.st_ino) != m_identity.inode)) {
            // Somebody else's folder under the staging name: nothing in it is ours.
            ::close(folder);
            ::close(parent);
            m_name.clear();
            return;
        }
        if (folder >= 0) {
            for (const QByteArray &entry : m_created)
                ::unlinkat(folder, entry.constData(), 0); // a link is removed itself, never followed
            ::fsync(folder);
            ::close(folder);
        }
        ::unlinkat(parent, name.constData(), AT_REMOVEDIR); // fails, harmlessly, if not empty
        ::fsync(parent);
        ::close(parent);
        m_name.clear();
    }

private:
    QString m_parent;
    QString m_name;
    HeldFile m_parentHeld;
    HeldFile::Identity m_identity;
    QList<QByteArray> m_created;
    bool m_published = false;
    int m_lockFd = -1;
};

enum class SaveFailure { None, Open, Write };

// Writes bytes as a new 0600 file under a pending name and publishes it under `name` without
// replacing anything. `error` receives the file layer's description.
SaveFailure saveNew(Staging &staging, const QString &name, const QByteArray &bytes, QString &error)
{
    // The bytes go to a pending name first, for example .chart-001.png.part, and take the final
    // name only after the write succeeded. A file under its final name therefore has all its bytes
    // written.
    const QString pendingName = QLatin1Char('.') + name + QStringLiteral(".part");
    NewFile::Status status = NewFile::Status::Ok;
    staging.remember(pendingName);
    NewFile file = NewFile::create(staging.path() + QLatin1Char('/') + pendingName, 0600, status);
    if (status != NewFile::Status::Ok) {
        // Falls back on the status when the file layer kept no error number: a taken name reads as
        // EEXIST, anything else as EIO. The caller shows this text as it is, unlike that of a
        // write failure, which it puts into a longer sentence.
        error = errnoText(file.lastError() ? file.lastError() : (status == NewFile::Status::Exists ? EEXIST : EIO));
        return SaveFailure::Open;
    }
    status = file.write(bytes);
    if (status == NewFile::Status::Ok) {
        // Both names are on the removal list by now, so cleanup finds the file whether or not the
        // rename took place.
        staging.remember(name);
        status = file.publishAs(name);
    }
    if (status != NewFile::Status::Ok) {
        error = errnoText(file.lastError());
        // Discarded only while the file still goes by its pending name. Once it has moved to the
        // final name, removing it is left to Staging.
        if (file.isOpen() && file.path().endsWith(pendingName))
            file.discard();
        return SaveFailure::Write;
    }
    file.close();
    return SaveFailure::None;
}

// One strip's trace reduced to pixel columns. A column with a single sample gives a stroke of no
// length, and the point then lies on the same spot.
struct Envelope
{
    QVector<QLineF> lines;
    QVector<QPointF> points;
};

}

std::int32_t pageCount(const Snapshot &snapshot, const Options &options)
{
    const std::int64_t span = pageSpan(snapshot, options);
    // Rounds up, so a started page counts: 3601 samples at 1800 a page give (3601 + 1799) / 1800 =
    // 3, the last page holding one sample, while 3600 give 2. The zero check comes before the
    // division.
    if (options.secondsPerImage == 0 || span <= 0)
        return 1;
    return std::int32_t((snapshot.sampleCount + span - 1) / span);
}

int pageHeight(const Snapshot &snapshot)
{
    // Must agree with the layout in renderPage: 154 pixels above the strips, 152 for each strip
    // and 238 below. One channel gives 544 pixels, 32 give 5256.
    return 392 + 152 * snapshot.channels.size();
}

// Returns the first problem as text, or an empty string when the export may go ahead. The checks
// build on each other: the sample count, channel count and width are bounded before the page and
// pixel products are formed from them.
QString validateSnapshot(const Snapshot &snapshot, const Options &options)
{
    if (snapshot.sampleCount < 1 || snapshot.sampleCount > maxSamples)
        return QStringLiteral("No recorded samples, or recording exceeds the 12-hour export limit.");
    if (snapshot.channels.isEmpty() || snapshot.channels.size() > maxChannels)
        return QStringLiteral("Select between 1 and 32 channels.");
    const int s = options.secondsPerImage;
    if (options.widthPx < 1200 || options.widthPx > 3000 || !(s == 0 || s == 30 || s == 60 || s == 120))
        return QStringLiteral("Invalid image size or time range.");
    std::int64_t total = 0;
    for (const Channel &channel : snapshot.channels) {
        if (!channel.positions.isEmpty() && channel.positions.size() != channel.values.size())
            return QStringLiteral("Recorded coordinate/value count mismatch.");
        if (channel.values.size() > 16000000 || channel.positions.size() > 16000000)
            return QStringLiteral("Channel exceeds the bounded export budget.");
        // Four bytes for each float value and eight for each double position. Twelve hours at 60
        // Hz are 2592000 values or 10368000 bytes, so nine such channels fit in 96 MiB and a tenth
        // does not.
        total += 4 * std::int64_t(channel.values.size()) + 8 * std::int64_t(channel.positions.size());
        if (total > snapshotBudgetBytes)
            return QStringLiteral("Selected channels exceed the 96 MiB snapshot budget; select fewer channels.");
        // Starts below zero so that a first position of 0 passes. Positions must then rise
        // strictly, 5 after 5 being refused, because renderPage finds its page range by binary
        // search. Written as a negated comparison, so it would refuse an unordered value too.
        double previous = -1;
        for (const double position : channel.positions) {
            if (!std::isfinite(position) || position < 0 || position >= double(snapshot.sampleCount)
                || !(position > previous))
                return QStringLiteral("Invalid, duplicate or out-of-order recorded HR position; export stopped safely.");
            previous = position;
        }
    }
    if (snapshot.markers.size() > maxMarkers)
        return QStringLiteral("Too many event markers; export stopped safely.");
    for (const Marker &marker : snapshot.markers) {
        if (!std::isfinite(marker.position) || marker.position < 0 || marker.position >= double(snapshot.sampleCount))
            return QStringLiteral("Event marker is outside the recorded chart.");
    }
    // Held in 64 bits, which carries the whole pixel product. The limit covers all pages together,
    // so a narrow page can still be refused when there are many of them.
    const std::int64_t pages = pageCount(snapshot, options);
    if (pages > maxPages || pages * options.widthPx * pageHeight(snapshot) > maxPixels)
        return QStringLiteral("Export would be too large. Choose Overview or fewer channels.");
    return QString();
}

QString elapsedText(double position)
{
    // One sample lasts 1000 / 60 ms: position 90 gives 1500 ms and reads 00:00:01.500, position 1
    // gives 16.67 ms, rounded to 00:00:00.017.
    double rounded = std::round(position * 1000.0 / 60.0); // halves away from zero
    // The negated test also turns a NaN into 0, and the upper bound keeps the conversion to an
    // integer within range.
    if (!(rounded > 0))
        rounded = 0;
    rounded = std::min(rounded, 1e15);
    const std::int64_t ms = std::int64_t(rounded);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(pad(ms / 3600000, 2), pad((ms / 60000) % 60, 2), pad((ms / 1000) % 60, 2), pad(ms % 1000, 3));
}

// Draws one page from top to bottom: heading, time axis, one strip per channel, then the markers
// over all strips. A null image with an empty error means cancelled; with a text it means failed.
// The snapshot is not checked here, so it must have passed validateSnapshot.
QImage renderPage(const Snapshot &snapshot, const Options &options, int page, WorkerControl &control,
                  QString &error)
{
    const int pages = pageCount(snapshot, options);
    if (page < 0 || page >= pages) {
        error = QStringLiteral("Invalid page.");
        return QImage();
    }
    if (cancelled(control))
        return QImage();
    const int W = options.widthPx;
    const int N = snapshot.channels.size();
    const int H = 392 + 152 * N;
    // The lower edge of the last strip, where the time axis and the marker list begin.
    const int B = 154 + 152 * N;
    const std::int64_t span = pageSpan(snapshot, options);
    const std::int64_t start = std::int64_t(page) * span;
    // The page covers start up to but not including end, and the last page may be shorter. Its
    // samples are still spread over the full plot width, since the scale below uses the page's own
    // length.
    const std::int64_t end = std::min(start + span, snapshot.sampleCount);
    // The distance between the first and last sample, at least 1 so that a page with a single
    // sample does not divide by zero.
    const double S = double(std::max<std::int64_t>(end - start - 1, 1));
    const double plotWidth = W - 302;
    // Maps a sample position to a pixel: start falls on 260 and the last sample, end - 1, on W -
    // 42, the right edge of the plot.
    auto x = [&](double s) { return 260.0 + (s - double(start)) * plotWidth / S; };

    QImage image;
    // An allocation can fail by exception or by giving a null image; both end in the one check
    // below.
    try {
        image = QImage(W, H, QImage::Format_RGB32);
    } catch (const std::bad_alloc &) {
        image = QImage();
    }
    if (image.isNull()) {
        error = QStringLiteral("Not enough memory to allocate the chart image.");
        return QImage();
    }
    image.fill(Qt::white);
    // 11811 dots per metre is about 300 dots per inch. This affects the printed size only, not the
    // pixels.
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(11811);
    image.setText(QStringLiteral("Software"), QStringLiteral("Tarnovelle chart-image-export-1.0.0"));
    image.setText(QStringLiteral("Description"),
                  QStringLiteral("Recorded traces; display-only per-strip scaling; gaps remain gaps. Not an "
                                 "interpretation or diagnostic report."));

    QPainter painter(&image);
    // The page's texts are plain English placed by their left ends; a right-to-left interface
    // must not turn them around.
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.fillRect(QRect(0, 0, W, 9), accent);

    painter.setFont(pageFont(29, true));
    painter.setPen(headingInk);
    painter.drawText(QPointF(36, 53), QStringLiteral("Tarnovelle | Recorded chart"));
    painter.setFont(pageFont(17, false));
    painter.setPen(secondaryInk);
    painter.drawText(QPointF(36, 84), QStringLiteral("Session %1  |  Recorded: %2  |  60 Hz sample timeline")
                                          .arg(QString::number(snapshot.sessionId), snapshot.recordedAt));
    painter.drawText(QPointF(36, 113),
                     QStringLiteral("%1 - %2  |  Page %3 / %4  |  Each strip is independently scaled")
                         .arg(elapsedText(double(start)), elapsedText(double(end - 1)),
                              QString::number(page + 1), QString::number(pages)));

    // Time step: the first whose interval count is at most 9.
    const double seconds = S / 60.0;
    // Remains in force when no candidate fits. A 12-hour overview has just under 12 intervals of
    // 3600 seconds, more than 9, and so gets hourly ticks.
    std::int64_t step = 3600;
    for (const int candidate : {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600}) {
        if (seconds / candidate <= 9) {
            step = candidate;
            break;
        }
    }
    QVector<double> ticks;
    // The first tick is start rounded up to a whole step. With 1800 samples a page, 29.98 seconds
    // / 5 is the first quotient under 9, so page two starts at (1800 + 299) / 300 * 5 = 30 seconds
    // and its ticks run to 55; 60 already belongs to the next page.
    for (std::int64_t t = (start + 60 * step - 1) / (60 * step) * step; t * 60 <= end - 1; t += step)
        ticks << double(t);

    painter.setFont(pageFont(14, false));
    for (const double t : ticks) {
        const double tx = x(t * 60);
        painter.drawLine(QLineF(tx, B + 1, tx, B + 6));
        // The first eight characters leave out the milliseconds: 00:00:30.000 becomes 00:00:30.
        // Ticks lie on whole seconds, so nothing is lost.
        painter.drawText(QRectF(tx - 48, B + 8, 96, 20), Qt::AlignCenter, elapsedText(t * 60).left(8));
    }

    const QFont nameFont = pageFont(17, true);
    const QFont smallFont = pageFont(13, false);
    const QFontMetricsF nameMetrics(nameFont);
    const QFontMetricsF smallMetrics(smallFont);
    for (int i = 0; i < N; ++i) {
        if (cancelled(control))
            return QImage();
        const Channel &channel = snapshot.channels.at(i);
        // The strip's reference line, 80 pixels below its upper edge. Strip 0 fills 154 to 306 and
        // strip 1 starts at 306, so the bands meet without a gap; the last one ends at B.
        const int L = 234 + 152 * i;
        painter.fillRect(QRect(24, L - 80, W - 48, 152), (i % 2) ? oddBand : QColor(Qt::white));
        const QRectF plot(260, L - 68, plotWidth, 126);
        const double top = L - 68;
        const double bottom = L + 58;

        painter.setPen(QPen(gridInk, 1));
        for (int k = 0; k <= 4; ++k) {
            const double y = top + k * 126.0 / 4.0;
            painter.drawLine(QLineF(260, y, W - 42, y));
        }
        for (const double t : ticks) {
            const double tx = x(t * 60);
            painter.drawLine(QLineF(tx, top, tx, bottom));
        }

        int first = 0;
        int last = 0;
        const bool eventIndexed = !channel.positions.isEmpty();
        // Finds the half-open index range of this page. With positions 100, 1799.5, 1800 and 2500,
        // a page from 1800 to 3600 takes indexes 2 and 3. Searching for both ends in the same way
        // puts a position on a page boundary on one page only.
        if (eventIndexed) {
            first = int(std::lower_bound(channel.positions.begin(), channel.positions.end(), double(start))
                        - channel.positions.begin());
            last = int(std::lower_bound(channel.positions.begin(), channel.positions.end(), double(end))
                       - channel.positions.begin());
        } else {
            // In a sampled channel the index is the sample position. A channel shorter than the
            // recording is clamped: 1000 values on a page from 1800 give first = last = 1000, an
            // empty range.
            first = int(std::min<std::int64_t>(start, channel.values.size()));
            last = int(std::min<std::int64_t>(end, channel.values.size()));
        }
        float minimum = std::numeric_limits<float>::infinity();
        float maximum = -std::numeric_limits<float>::infinity();
        std::int64_t finiteCount = 0;
        const float *values = channel.values.constData();
        for (int k = first; k < last; ++k) {
            // Asked once every 4096 values, so a long channel reacts to a cancel without an atomic
            // read for each value.
            if (k % 4096 == 0 && cancelled(control))
                return QImage();
            const float v = values[k];
            if (finite(v)) {
                minimum = std::min(minimum, v);
                maximum = std::max(maximum, v);
                ++finiteCount;
            }
        }

        painter.setFont(nameFont);
        painter.setPen(headingInk);
        painter.drawText(QRectF(38, L - 68, 204, 42), Qt::AlignLeft | Qt::TextWordWrap,
                         nameMetrics.elidedText(channel.name, Qt::ElideRight, 204));
        painter.setFont(smallFont);
        painter.setPen(secondaryInk);
        painter.drawText(QPointF(38, L - 10), smallMetrics.elidedText(channel.unit, Qt::ElideRight, 204));
        painter.drawText(QRectF(38, L, 204, 35), Qt::AlignLeft | Qt::TextWordWrap,
                         smallMetrics.elidedText(channel.source, Qt::ElideRight, 204));
        // Leaves before the scaling, because the minimum and maximum are still infinite here.
        if (finiteCount == 0) {
            painter.drawText(plot, Qt::AlignCenter, QStringLiteral("No finite measurements in this interval"));
            continue;
        }
        painter.drawText(QPointF(38, L + 48), QStringLiteral("Range %1 .. %2")
                                                  .arg(QString::number(double(minimum), 'g', 5),
                                                       QString::number(double(maximum), 'g', 5)));
        const bool spread = minimum < maximum;
        const double range = spread ? double(maximum) - double(minimum) : 1.0;
        auto yOf = [&](float v) {
            // The minimum lands 4 pixels above the lower edge and the maximum 4 below the upper
            // one, so the stroke is not cut by the clip. A flat trace has no range to divide by
            // and is drawn through the middle, at L - 5.
            return spread ? (bottom - 4) - (126 - 8) * (double(v) - double(minimum)) / range : double(L - 5);
        };

        // One stroke, one point and at most one joining line per pixel column.
        Envelope envelope;
        bool open = false;
        bool join = false;
        int column = 0;
        double firstY = 0, lowY = 0, highY = 0, lastY = 0;
        QPointF previous;
        // Closes the current column: a joining line from the previous column's last value to this
        // one's first, then the stroke from lowest to highest value. Its last value becomes the
        // start of the next joining line.
        auto flush = [&]() {
            const double x0 = 260 + column;
            if (join)
                envelope.lines << QLineF(previous, QPointF(x0, firstY));
            envelope.lines << QLineF(x0, lowY, x0, highY);
            envelope.points << QPointF(x0, lastY);
            previous = QPointF(x0, lastY);
        };
        const int maxColumn = W - 302;
        for (int k = first; k < last; ++k) {
            if (k % 4096 == 0 && cancelled(control))
                return QImage();
            const float v = values[k];
            // A missing value ends the open column and clears join, so no line is drawn across the
            // gap to the next finite value.
            if (!finite(v)) {
                if (open)
                    flush();
                open = false;
                join = false;
                continue;
            }
            const double s = eventIndexed ? channel.positions.at(k) : double(k);
            // At width 1200 a page of 1800 samples has a plot width of 898 and S = 1799: samples 0
            // to 2 fall in column 0, samples 3 and 4 in column 1. The clamp keeps the result
            // within the plot.
            const double raw = std::floor((s - double(start)) * plotWidth / S);
            const int c = int(std::max(0.0, std::min(raw, double(maxColumn))));
            const double y = yOf(v);
            if (open && c == column) {
                lowY = std::min(lowY, y);
                highY = std::max(highY, y);
                lastY = y;
                continue;
            }
            if (open) {
                flush();
                join = true;
            }
            open = true;
            column = c;
            firstY = lowY = highY = lastY = y;
        }
        // The last column has no following sample to close it.
        if (open)
            flush();
        painter.save();
        painter.setClipRect(plot);
        QPen trace(channel.color.isValid() ? channel.color : accent, 1.35, Qt::SolidLine);
        trace.setCosmetic(true);
        painter.setPen(trace);
        painter.drawLines(envelope.lines);
        painter.drawPoints(envelope.points.constData(), envelope.points.size());
        painter.restore();
        // Rendering reaches at most 91; exportSnapshot stores 100 after the folder is published.
        // With two pages of three channels, the last strip of page one gives 1 + 90 * 3 / 6 = 46.
        control.progress.store(std::int32_t(1 + (90 * (std::int64_t(page) * N + i + 1)) / (std::int64_t(pages) * N)));
    }

    painter.setFont(smallFont);
    int shown = 0;
    for (const Marker &marker : snapshot.markers) {
        // Half-open like the page itself, so a marker at 1800 is drawn on the second 1800-sample
        // page and not on the first.
        if (!(marker.position >= double(start) && marker.position < double(end)))
            continue;
        if (cancelled(control))
            return QImage();
        const QColor colour = marker.color.isValid() ? marker.color : defaultMarker;
        const double mx = x(marker.position);
        painter.setPen(QPen(colour, 1, Qt::DashLine));
        painter.drawLine(QLineF(mx, 154, mx, B));
        // Every marker on the page gets its line and is counted, but only the first five, in
        // snapshot order, get a text row. The fifth row is at B + 155, above the total at B + 181.
        if (shown < 5) {
            painter.drawText(QPointF(38, B + 63 + 23 * shown),
                             smallMetrics.elidedText(elapsedText(marker.position) + QStringLiteral("  ") + marker.label,
                                                     Qt::ElideRight, W - 76));
        }
        ++shown;
    }
    painter.setPen(secondaryInk);
    if (shown == 0)
        painter.drawText(QPointF(38, B + 64), QStringLiteral("No recorded question / answer / key markers in this interval."));
    else if (shown > 5)
        painter.drawText(QPointF(38, B + 181),
                         QStringLiteral("%1 markers in this interval. Full labels and exact positions: events.csv")
                             .arg(shown));
    painter.setFont(pageFont(12, false));
    painter.drawText(QPointF(38, H - 28),
                     QStringLiteral("Display-only min/max envelope. Missing values remain gaps; scales differ by "
                                    "strip. Source recordings are unchanged."));
    painter.end();
    return image;
}

QImage renderCheckedPage(const Snapshot &snapshot, const Options &options, int page, WorkerControl &control,
                         QString &error)
{
    // For callers that want a single page without exporting: it runs the checks renderPage depends
    // on.
    const QString message = validateSnapshot(snapshot, options);
    if (!message.isEmpty()) {
        error = message;
        return QImage();
    }
    return renderPage(snapshot, options, page, control, error);
}

QString quoteCsvLabel(const QString &text)
{
    QString value = text;
    if (!value.isEmpty()) {
        // A leading apostrophe makes a spreadsheet take the label as text instead of a formula:
        // =A1 becomes "'=A1". Only the first character decides. Quotes are doubled afterwards, as
        // CSV requires, so a"b becomes "a""b".
        const QChar c = value.at(0);
        if (c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@'))
            value.prepend(QLatin1Char('\''));
    }
    value.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QByteArray buildEventIndex(const Snapshot &snapshot)
{
    // Begins with the UTF-8 byte order mark, by which spreadsheet programs recognise the encoding
    // of the labels. Rows keep the snapshot's marker order; positions have a point as decimal sign
    // whatever the locale, so they cannot clash with the comma.
    QByteArray bytes("\xEF\xBB\xBF" "sample,elapsed,label\r\n");
    for (const Marker &marker : snapshot.markers) {
        bytes += QByteArray::number(marker.position, 'g', 16);
        bytes += ',';
        bytes += elapsedText(marker.position).toLatin1();
        bytes += ',';
        bytes += quoteCsvLabel(marker.label).toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

void setFolderNameSourceForTesting(FolderNameSource source)
{
    QMutexLocker lock(&nameSourceMutex);
    nameSource() = std::move(source);
}

QString defaultFolderName(std::int32_t sessionId)
{
    // The time is in UTC and exact to the second; the eight random hexadecimal digits keep two
    // exports of one session within the same second apart.
    return QStringLiteral("chart-session-%1-%2-%3")
        .arg(QString::number(sessionId),
             QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")),
             QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower());
}

Result exportSnapshot(const Snapshot &snapshot, const Options &options, const QString &outputParent,
                      WorkerControl &control)
{
    Result result;
    result.error = validateSnapshot(snapshot, options);
    if (!result.error.isEmpty())
        return result;
    // The folder layer refuses links on the path; the chosen folder may be reached through one.
    const QFileInfo parentInfo(outputParent);
    // Gives the path with its links resolved, or an empty string when the folder does not exist.
    const QString parent = parentInfo.canonicalFilePath();
    if (outputParent.isEmpty() || !parentInfo.isDir() || parent.isEmpty()) {
        result.error = QStringLiteral("Output directory does not exist.");
        return result;
    }
    // Before this export's own folder exists. The sweep's exclusive lock on the parent is gone
    // when it returns; create would otherwise wait for it without end.
    settleStagingLeftovers(parent);
    Staging staging;
    if (!staging.create(parent)) {
        result.error = QStringLiteral("Cannot create output staging directory; check permissions/free space.");
        return result;
    }
    const int pages = pageCount(snapshot, options);
    for (int p = 0; p < pages; ++p) {
        QString renderError;
        QImage image = renderPage(snapshot, options, p, control, renderError);
        // Asked before the null check, because a cancelled page is null without an error text. A
        // cancel that comes while a page is being finished also counts.
        if (cancelled(control)) {
            result.canceled = true;
            return result;
        }
        if (image.isNull()) {
            result.error = renderError;
            return result;
        }
        QByteArray png;
        QString encoderError;
        {
            // The inner block ends the writer and the buffer before the bytes are used.
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "png");
            // Qt 5's PNG writer takes a ratio 0..100 and uses zlib level ratio * 9 / 91: 35 is level 3.
            writer.setCompression(35);
            if (!writer.write(image))
                encoderError = writer.errorString();
        }
        // Frees the pixels before the file is written. A page of 3000 by 5256 pixels takes about
        // 63 MB at four bytes a pixel.
        image = QImage();
        const QString name = QStringLiteral("chart-%1.png").arg(p + 1, 3, 10, QLatin1Char('0'));
        QString fileError;
        if (!encoderError.isEmpty()) {
            result.error = QStringLiteral("PNG could not be saved: %1 %2").arg(encoderError, fileError);
            return result;
        }
        switch (saveNew(staging, name, png, fileError)) {
        case SaveFailure::None:
            break;
        case SaveFailure::Open:
            result.error = fileError;
            return result;
        case SaveFailure::Write:
            result.error = QStringLiteral("PNG could not be saved: %1 %2").arg(encoderError, fileError);
            return result;
        }
    }
    QString indexError;
    if (saveNew(staging, QStringLiteral("events.csv"), buildEventIndex(snapshot), indexError) != SaveFailure::None) {
        result.error = QStringLiteral("Cannot save the event index.");
        return result;
    }
    // The last point at which a cancel is heeded; from here the export goes through to its
    // publish.
    if (cancelled(control)) {
        result.canceled = true;
        return result;
    }
    FolderNameSource source;
    {
        QMutexLocker lock(&nameSourceMutex);
        source = nameSource();
    }
    const QString folderName = source ? source(snapshot.sessionId) : defaultFolderName(snapshot.sessionId);
    result.folder = parent + QLatin1Char('/') + folderName;
    // A name with a slash would lead out of the chosen folder, and an empty one names nothing.
    // Both are refused before the file layer is asked. result.folder is already filled in, so it
    // counts only together with result.ok.
    const NewFile::Status published = folderName.isEmpty() || folderName.contains(QLatin1Char('/'))
        ? NewFile::Status::InvalidPath
        : staging.publishAs(folderName);
    if (published != NewFile::Status::Ok) {
        // A publish that renamed but failed to sync leaves this export's folder complete under its name.
        if (published != NewFile::Status::SyncFailed || !staging.isUnder(folderName)) {
            result.error = QStringLiteral("Cannot publish completed images; no existing export was overwritten.");
            return result;
        }
    }
    // From here the Staging destructor leaves the folder alone and merely releases its lock.
    staging.published();
    result.imagesWritten = pages;
    result.ok = true;
    control.progress.store(100);
    return result;
}

void ExportJob::run()
{
    // Nothing thrown leaves this method: an incomplete job or a failed allocation ends as an error
    // text in result. When result itself is missing, there is nowhere to report and the job ends
    // silently.
    try {
        if (!snapshot || !control || !result)
            throw std::invalid_argument("incomplete export job");
        const Result done = exportSnapshot(*snapshot, options, outputParent, *control);
        result->ok = done.ok;
        result->canceled = done.canceled;
        result->error = done.error;
        result->folder = done.folder;
        result->imagesWritten = done.imagesWritten;
    } catch (...) {
        if (result)
            result->error = QCoreApplication::translate(
                "MainWindow", "Image worker failed; source recordings were not changed.", "kestrilon-interface-1");
    }
}

}
