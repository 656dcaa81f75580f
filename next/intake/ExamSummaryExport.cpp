#include "next/intake/ExamSummaryExport.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/intake/ExamSummaryHtml.h"
#include "next/review/store/GraphicalEvidenceReport.h"
#include "platform/DiskWrite.h"
#include "platform/HeldFile.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"
#include "platform/Sha256Digest.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <utility>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {

namespace {

const char parentMessage[] = "Choose an existing export parent directory";
const char stageMessage[] = "Cannot stage summary export";

std::function<void(const QString &)> &stagingMade()
{
    static std::function<void(const QString &)> made;
    return made;
}
const char writeMessage[] = "Draft export write failed; no completed export published";
const char readbackMessage[] = "Draft export independent readback failed; no completed export published";
const char publishMessage[] = "Cannot publish staged summary export";

const char htmlName[] = "development-summary.html";
const char jsonName[] = "development-summary.json";
const char pdfName[] = "graphical-evidence-review.pdf";
const char manifestName[] = "manifest.json";

[[noreturn]] void fail(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

struct Node
{
    dev_t device = 0;
    ino_t inode = 0;
};

bool describeEntry(int folder, const QByteArray &name, struct stat &info)
{
    return ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Reads a whole file through a fresh descriptor opened under the held folder without following a
// link (and without blocking on a FIFO put in its place); false when it cannot be opened or read.
bool readBack(const HeldFile &folder, const QByteArray &name, QByteArray &bytes, struct stat &info)
{
    const int fd = ::openat(folder.descriptor(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    bytes.clear();
    if (ok) {
        bytes.reserve(int(qMin<off_t>(info.st_size, off_t(INT_MAX))));
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            bytes.append(buffer, int(got));
        }
    }
    ::close(fd);
    return ok;
}

QString joined(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
}

bool sameNode(const struct stat &info, const Node &node)
{
    return info.st_dev == node.device && info.st_ino == node.inode;
}

// Writes and verifies one staged file; `created` receives the file's identity as soon as it
// exists, so that a failure later on removes exactly that file.
void writeStaged(const QString &stagingFolder, const QString &fileName, const QByteArray &bytes, Node *created)
{
    const QString path = joined(stagingFolder, fileName);
    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(path, 0600, status);
    if (status != NewFile::Status::Ok)
        fail(writeMessage);
    struct stat written;
    if (::fstat(file.descriptor(), &written) != 0)
        fail(writeMessage);
    if (created)
        *created = Node{written.st_dev, written.st_ino};
    if (file.write(bytes) != NewFile::Status::Ok || file.sync() != NewFile::Status::Ok
        || ::fstat(file.descriptor(), &written) != 0 || written.st_size != bytes.size())
        fail(writeMessage);
    file.close();

    QList<QByteArray> folders;
    QByteArray leaf;
    if (!NewFile::splitPath(path, folders, leaf))
        fail(readbackMessage);
    const HeldFile folder = NewFile::holdFolder(folders);
    QByteArray stored;
    struct stat readInfo;
    if (!folder.isValid() || !readBack(folder, leaf, stored, readInfo))
        fail(readbackMessage);
    // The same file, not one put in its place, with exactly the bytes given.
    if (!sameNode(readInfo, Node{written.st_dev, written.st_ino}) || stored != bytes)
        fail(readbackMessage);
}

// The staging folder of one export: created by mkdtemp inside the held canonical parent and,
// unless published, removed again together with the files this export created in it.
class Staging
{
public:
    Staging(const QString &canonicalParent, const HeldFile &parent)
        : m_parentPath(canonicalParent)
        , m_parent(parent)
    {
        // Another export's sweep of killed stagings may meet the new folder before it is locked
        // and remove it, empty: then a new one is made.
        for (int attempt = 0; attempt < 64; ++attempt) {
            QByteArray pattern = QFile::encodeName(joined(canonicalParent, QStringLiteral(".kestrilon-summary-XXXXXX")));
            if (!::mkdtemp(pattern.data()))
                fail(stageMessage);
            m_name = pattern.mid(pattern.lastIndexOf('/') + 1);
            if (stagingMade())
                stagingMade()(QFile::decodeName(pattern));
            struct stat info;
            if (!describeEntry(m_parent.descriptor(), m_name, info)) {
                if (errno == ENOENT)
                    continue;
                fail(stageMessage);
            }
            // The entry in the held parent must be the folder just made: a private folder of ours.
            if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700) {
                // Not knowingly ours: left alone.
                fail(stageMessage);
            }
            m_node = Node{info.st_dev, info.st_ino};
            // Held locked while this export lives, so that a sweep of killed exports passes it by.
            m_lock = LeftoverFile::lockOwnFolder(m_parent.descriptor(), m_name);
            if (m_lock >= 0 && (!describeEntry(m_parent.descriptor(), m_name, info) || !sameNode(info, m_node))) {
                ::close(m_lock);
                m_lock = -1;
            }
            if (m_lock >= 0)
                break;
        }
        if (m_lock < 0)
            fail(stageMessage);
        m_created = true;
    }
    ~Staging()
    {
        removeUnlessPublished();
        if (m_lock >= 0)
            ::close(m_lock);
    }
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    QString path() const { return joined(m_parentPath, QString::fromUtf8(m_name)); }

    void write(const char *name, const QByteArray &bytes)
    {
        Node created;
        try {
            writeStaged(path(), QString::fromLatin1(name), bytes, &created);
        } catch (...) {
            if (created.inode)
                m_files.append({QByteArray(name), created});
            throw;
        }
        m_files.append({QByteArray(name), created});
    }

    void publishAs(const QString &finalName)
    {
        int error = 0;
        if (NewFile::publishFolder(m_parent.descriptor(), m_name, quint64(m_node.device), quint64(m_node.inode),
                                   QFile::encodeName(finalName), &error)
            == NewFile::Status::Ok) {
            m_published = true;
            return;
        }
        // The rename may have happened before a failing folder sync: the folder then stands under
        // the final name, still ours, and is taken back from there.
        struct stat info;
        const QByteArray finalBytes = QFile::encodeName(finalName);
        if (!describeEntry(m_parent.descriptor(), m_name, info)
            && describeEntry(m_parent.descriptor(), finalBytes, info) && S_ISDIR(info.st_mode)
            && sameNode(info, m_node))
            m_name = finalBytes;
        fail(publishMessage);
    }

private:
    // Each name is removed only while it still leads to the file this export created, and the
    // folder only while it is ours; anything else put there stays (and keeps the folder).
    void removeUnlessPublished()
    {
        if (!m_created || m_published)
            return;
        struct stat info;
        if (!describeEntry(m_parent.descriptor(), m_name, info) || !S_ISDIR(info.st_mode) || !sameNode(info, m_node))
            return;
        HeldFile::Fault fault = HeldFile::Fault::None;
        const HeldFile folder = HeldFile::openFolder(m_parent, m_name, fault);
        if (fault != HeldFile::Fault::None || folder.opened().device != quint64(m_node.device)
            || folder.opened().inode != quint64(m_node.inode))
            return;
        for (const auto &file : qAsConst(m_files)) {
            struct stat entry;
            if (describeEntry(folder.descriptor(), file.first, entry) && S_ISREG(entry.st_mode)
                && sameNode(entry, file.second))
                ::unlinkat(folder.descriptor(), file.first.constData(), 0);
        }
        if (::unlinkat(m_parent.descriptor(), m_name.constData(), AT_REMOVEDIR) == 0)
            DiskWrite::syncFolder(m_parent.descriptor());
    }

    QString m_parentPath;
    const HeldFile &m_parent;
    QByteArray m_name;
    Node m_node;
    QList<QPair<QByteArray, Node>> m_files;
    int m_lock = -1;
    bool m_created = false;
    bool m_published = false;
};

QByteArray indentedJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

}

QString sha256Hex(const QByteArray &bytes)
{
    return Sha256Digest::hexOf(bytes);
}

void writeStagedExportFile(const QString &stagingFolder, const QString &fileName, const QByteArray &bytes)
{
    writeStaged(stagingFolder, fileName, bytes, nullptr);
}

QString exportExamSummaryFolder(const QJsonObject &summary, const QString &parentPath, const QJsonObject &analysis)
{
    // Everything in memory first: a refused summary creates nothing.
    const QByteArray html = renderExamSummaryHtml(summary).toUtf8();
    const QByteArray json = indentedJson(summary);
    bool waveforms = false;
    const QByteArray pdf = renderGraphicalEvidencePdf(summary, analysis, &waveforms);

    if (parentPath.isEmpty() || parentPath.contains(QChar(0)))
        fail(parentMessage);
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(parentPath).constData(), resolved))
        fail(parentMessage);
    const QString canonical = QFile::decodeName(resolved);
    QList<QByteArray> folders;
    QByteArray leaf;
    HeldFile parent;
    if (canonical == QLatin1String("/")) {
        HeldFile::Fault fault = HeldFile::Fault::None;
        parent = HeldFile::openRoot(fault);
    } else if (NewFile::splitPath(canonical, folders, leaf)) {
        folders.append(leaf);
        parent = NewFile::holdFolder(folders);
    }
    if (!parent.isValid())
        fail(parentMessage);

    // What exports killed before publishing left here: staging folders of copies of the summary,
    // which stays in the store.
    static const QRegularExpression killedStaging(QStringLiteral("^\\.kestrilon-summary-[A-Za-z0-9]{6}\\z"));
    LeftoverFile::settleCopyFoldersIn(canonical, killedStaging);
    Staging staging(canonical, parent);
    staging.write(htmlName, html);
    staging.write(jsonName, json);
    staging.write(pdfName, pdf);

    QJsonObject files;
    files.insert(QString::fromLatin1(htmlName), sha256Hex(html));
    files.insert(QString::fromLatin1(jsonName), sha256Hex(json));
    files.insert(QString::fromLatin1(pdfName), sha256Hex(pdf));
    const QJsonObject manifest{
        {"contract", "exam-review-export-1"},
        {"created_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {"summary_digest", jsonDigest(summary)},
        {"files", files},
        {"encrypted", false},
        {"authenticated_signature", false},
        {"report_contract", "graphical-evidence-report-1"},
        {"waveforms_in_pdf", waveforms},
        {"professional_ready", false},
    };
    staging.write(manifestName, indentedJson(manifest));

    const QString finalName = QStringLiteral("kestrilon-development-summary-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")) + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    staging.publishAs(finalName);
    return joined(canonical, finalName);
}

void setStagingMadeForTesting(std::function<void(const QString &)> made)
{
    stagingMade() = std::move(made);
}

}
