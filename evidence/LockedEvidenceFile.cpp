/*
 * Serves one local file as a read-only QIODevice and checks that the name, the folders above it
 * and the open file are still those recorded at opening. Opening holds every folder from "/" down
 * and then the leaf, and later checks compare against those records. Ordinary reads pass through a
 * chunk buffer, while hashing reads blocks past it. A lease holds duplicates of the same
 * descriptors, and a second device can be built from it and bound to the same file. Failures throw
 * a text code, but the QIODevice overrides turn it into an error string and a failure result.
 */
#include "evidence/LockedEvidenceFile.h"

#include "platform/StrictPath.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace {

// The switches below depend on this not returning: a case that ends in fail() has no break and
// would otherwise run into the next one.
[[noreturn]] void fail(const char *code)
{
    throw LockedEvidenceFile::Error(code);
}

QString strictLocalAbsolutePath(const QString &path)
{
    switch (StrictPath::check(path, LockedEvidenceFile::minimumPathLength,
                              LockedEvidenceFile::maximumPathLength)) {
    case StrictPath::Problem::None:
        return path;
    case StrictPath::Problem::Invalid:
        fail("evidence_path_invalid");
    case StrictPath::Problem::NotAbsolute:
        fail("evidence_path_not_strict_local_absolute");
    case StrictPath::Problem::Ambiguous:
        fail("evidence_path_ambiguous");
    }
    fail("evidence_path_invalid");
}

// Paths are compared exactly: Linux names are case-sensitive.
bool sameEvidencePath(const QString &a, const QString &b)
{
    return a == b;
}

void throwFor(HeldFile::Fault fault)
{
    switch (fault) {
    case HeldFile::Fault::None:
        return;
    case HeldFile::Fault::RedirectOrWrongType:
        fail("evidence_redirect_or_wrong_type");
    case HeldFile::Fault::NoIdentity:
        fail("evidence_identity_unavailable");
    case HeldFile::Fault::FinalPathUnavailable:
        fail("evidence_final_path_unavailable");
    case HeldFile::Fault::NotLocal:
        fail("evidence_final_path_not_local");
    case HeldFile::Fault::ReadFailed:
        fail("evidence_read_failed");
    // These three leave the switch and share the general code below it.
    case HeldFile::Fault::InvalidName:
    case HeldFile::Fault::Unavailable:
    case HeldFile::Fault::Busy: // a writer of ours has it: what a sharing violation was
        break;
    }
    fail("evidence_handle_unavailable");
}

// Asks the descriptor for its state now; opened() supplies the recorded state that this is
// compared with.
HeldFile::Identity handleIdentity(const HeldFile &held)
{
    HeldFile::Identity now;
    throwFor(held.describe(now));
    return now;
}

QByteArray finalLocalPath(const HeldFile &held)
{
    QByteArray path;
    throwFor(held.finalPath(path));
    return path;
}

// For the re-checks: the file system was proved local when the handle was opened and cannot
// change under an open handle.
QByteArray currentPath(const HeldFile &held)
{
    QByteArray path;
    throwFor(held.finalPath(path, false));
    return path;
}

// Lets one verification serve both the device and a lease, each reporting under its own codes. The
// first two are for what a held handle shows, the Named ones for what a lookup by name shows.
struct ChangeCodes
{
    const char *folderChanged;
    const char *fileChanged;
    const char *folderNamedChanged;
    const char *fileNamedChanged;
    const char *fileNamedSizeChanged;
};

const ChangeCodes deviceCodes = {"evidence_ancestor_changed", "evidence_leaf_changed",
                                 "evidence_named_identity_changed",
                                 "evidence_named_identity_changed", "evidence_size_changed"};
const ChangeCodes leaseCodes = {"evidence_lease_ancestor_changed", "evidence_lease_leaf_changed",
                                "evidence_lease_ancestor_changed", "evidence_lease_leaf_changed",
                                "evidence_lease_leaf_changed"};

// Proves that the name still leads to the held object, looked up under the held parent so that
// the whole chain from "/" is covered without following a link.
void verifyNamedIdentity(const HeldFile *parent, const QByteArray &name, HeldFile::Kind kind,
                         const HeldFile::Identity &recorded, const ChangeCodes &codes)
{
    HeldFile::Identity named;
    throwFor(HeldFile::describeName(parent, name, kind, named));
    const bool isFile = kind == HeldFile::Kind::File;
    // Compared before the size, so another file under the name is reported as a changed identity
    // and not as a changed size.
    if (!named.sameObject(recorded))
        fail(isFile ? codes.fileNamedChanged : codes.folderNamedChanged);
    // A folder's size may change as entries come and go, so only a file's size counts.
    if (isFile && named.size != recorded.size)
        fail(codes.fileNamedSizeChanged);
}

// Walks from the root to the leaf, checking each held handle against its record and then its name
// under the folder before it. The leaf gets the stricter test: size, times, link count, path, name
// and, where one was taken, the read lease. Throws at the first difference and changes nothing.
void verifyHeldObjects(const std::vector<LockedEvidenceFile::AncestorFolder> &ancestors,
                       const HeldFile &file, const QByteArray &nativePath,
                       const QByteArray &leafName, const HeldFile::Identity &recorded,
                       const ChangeCodes &codes)
{
    const HeldFile *parent = nullptr;
    for (const LockedEvidenceFile::AncestorFolder &folder : ancestors) {
        const HeldFile::Identity now = handleIdentity(folder.handle);
        if (!now.sameObject(folder.identity))
            fail(codes.folderChanged);
        // Every name from the root down leading to the held folders proves their paths, so a
        // folder's own path is read only to tell a moved folder from a changed name.
        try {
            verifyNamedIdentity(parent, folder.name, HeldFile::Kind::Folder, folder.identity, codes);
        } catch (const LockedEvidenceFile::Error &) {
            // If "/a/b" was moved to "/a/c", looking up "b" fails and the held folder's path now
            // differs, so the error becomes folderChanged. With an unchanged path the lookup's own
            // error goes on. If the path cannot be read, that error replaces it.
            if (currentPath(folder.handle) != folder.nativePath)
                fail(codes.folderChanged);
            throw;
        }
        parent = &folder.handle;
    }
    // An opened file holds at least "/", so an empty list means that nothing is held.
    if (!parent)
        fail("evidence_handle_unavailable");

    const HeldFile::Identity now = handleIdentity(file);
    if (!now.sameObject(recorded))
        fail(codes.fileChanged);
    // Stands before the state comparison, so a file that grew past the maximum is reported by its
    // size and not as merely changed.
    if (now.size > LockedEvidenceFile::maximumSize)
        fail("evidence_size_bound");
    // Size and both times: an append, a truncation or a rewrite in place moves one of them; a
    // removed name leaves no link.
    if (!now.sameState(recorded) || now.links == 0)
        fail(codes.fileChanged);
    if (currentPath(file) != nativePath)
        fail(codes.fileChanged);
    verifyNamedIdentity(parent, leafName, HeldFile::Kind::File, recorded, codes);
    // The times above are coarse and move before the data does; only the lease proves that no
    // writer opened the file since it was taken.
    if (file.isLeased() && !file.leaseStands())
        fail(codes.fileChanged);
}

// Lets a unique_ptr free the digest context on every way out, including a throw in the middle of
// hashing.
struct DigestContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// An empty function means the read cannot be cancelled. Whatever the callback throws is replaced
// by a code of this class, so callers meet only one kind of error from it.
void askCancel(const LockedEvidenceFile::CancelFunction &cancel)
{
    if (!cancel)
        return;
    bool cancelled = false;
    try {
        cancelled = cancel();
    } catch (...) {
        fail("evidence_cancel_callback_failed");
    }
    if (cancelled)
        fail("evidence_read_cancelled");
}

}

LockedEvidenceFile::Error::Error(const char *code)
    : std::runtime_error(code)
{
}

LockedEvidenceFile::HeldLease::~HeldLease() = default;

void LockedEvidenceFile::HeldLease::verifyIdentity() const
{
    // Uses the lease's own descriptors and records, so the check does not need the device that the
    // lease was made from.
    verifyHeldObjects(m_ancestors, m_handle, m_nativePath, m_leafName, m_identity, leaseCodes);
}

LockedEvidenceFile::LockedEvidenceFile(const QString &path, qint64 bound)
{
    openPath(path, bound);
}

LockedEvidenceFile::LockedEvidenceFile(const std::shared_ptr<HeldLease> &lease)
{
    if (!lease)
        fail("evidence_lease_missing");
    // A stale lease is refused before anything is opened. The file is then opened anew by its
    // path, and the binding check proves that this led to the object the lease holds.
    lease->verifyIdentity();
    openPath(lease->m_path, lease->m_bound);
    m_lease = lease;
    verifyLeaseBinding(*lease);
}

LockedEvidenceFile::~LockedEvidenceFile()
{
    if (isOpen())
        QIODevice::close();
    m_duplicate = nullptr;
    m_readBuffer.clear();
    m_lease.reset();
    m_ancestors.clear();
    m_handle.close();
}

// The order matters: folders first, since each name is opened under its held parent, then the
// leaf, its state, the read lease, the bounds and a full check. The device becomes readable only
// after all of them have passed.
void LockedEvidenceFile::openPath(const QString &path, qint64 bound)
{
    m_path = strictLocalAbsolutePath(path);
    // Judges the caller's limit itself; the file's size is held against it further down.
    if (bound < 1 || bound > maximumSize)
        fail("evidence_size_bound");
    m_bound = bound;
    m_nativePath = m_path.toUtf8();

    // For "/a/b/c.bin" the components are a, b and c.bin. The loop stops before the last, so "/",
    // "/a" and "/a/b" are held as folders and c.bin is opened as the leaf.
    const QStringList components = m_path.mid(1).split(QLatin1Char('/'));
    holdAncestorFolder(nullptr, QByteArrayLiteral("/"), QStringLiteral("/"));
    QString folderPath;
    for (int i = 0; i + 1 < components.size(); ++i) {
        folderPath += QLatin1Char('/') + components.at(i);
        holdAncestorFolder(&m_ancestors.back().handle, components.at(i).toUtf8(), folderPath);
    }

    m_leafName = components.constLast().toUtf8();
    HeldFile::Fault fault = HeldFile::Fault::None;
    m_handle = HeldFile::openFile(m_ancestors.back().handle, m_leafName, fault);
    throwFor(fault);
    // Recorded before the lease is taken. The verifyIdentity() below runs after it and so catches
    // a change that fell between the two.
    m_identity = m_handle.opened();
    // Refused: somebody holds the file open for writing, so what it reads now may already be changing.
    if (m_handle.takeReadLease() == HeldFile::ReadLease::Refused)
        fail("evidence_leaf_changed");

    if (m_identity.size > maximumSize || m_identity.size > m_bound)
        fail("evidence_size_bound");
    // Fixes the length of every later read: size(), seek and the read limits use this value and
    // not the file's current size.
    m_recordedSize = m_identity.size;

    if (finalLocalPath(m_handle) != m_nativePath)
        fail("evidence_leaf_path_mismatch");
    verifyIdentity();

    // Called on the base class because this class's own open() refuses. Unbuffered keeps QIODevice
    // from reading ahead into a second buffer, so bytes are buffered only by copyOut, between its
    // checks.
    if (!QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        fail("evidence_device_open_failed");
}

// A null parent stands for the root; any other folder is opened by its single name under the
// parent already held.
void LockedEvidenceFile::holdAncestorFolder(const HeldFile *parent, const QByteArray &name,
                                            const QString &path)
{
    HeldFile::Fault fault = HeldFile::Fault::None;
    AncestorFolder folder;
    folder.handle = parent ? HeldFile::openFolder(*parent, name, fault) : HeldFile::openRoot(fault);
    throwFor(fault);
    folder.identity = folder.handle.opened();
    folder.path = path;
    folder.nativePath = path.toUtf8();
    folder.name = name;
    if (finalLocalPath(folder.handle) != folder.nativePath)
        fail("evidence_ancestor_path_mismatch");
    // parent points into this same vector, and push_back may move its elements, so parent must not
    // be used after this.
    m_ancestors.push_back(std::move(folder));
}

void LockedEvidenceFile::verifyIdentity() const
{
    // QIODevice's text mode drops carriage returns while reading, so the caller would get other
    // bytes than the file holds.
    if (isTextModeEnabled())
        fail("evidence_text_mode_forbidden");
    verifyHeldObjects(m_ancestors, m_handle, m_nativePath, m_leafName, m_identity, deviceCodes);
}

void LockedEvidenceFile::setIdentityChecks(IdentityChecks checks)
{
    // A failed check never leaves reads unchecked.
    if (checks == IdentityChecks::PerRead) {
        m_checks = checks;
        m_heldSha256.clear();
    }
    // Going to OnceForTheRead, the mode is set only after this check, so a throw leaves the former
    // mode in place. Going to PerRead, it is already set above, so a throw leaves the stricter
    // one.
    verifyIdentity();
    m_checks = checks;
    // A digest from before the switch must not count for the new round of reading.
    m_heldSha256.clear();
}

QString LockedEvidenceFile::heldSha256() const
{
    return m_checks == IdentityChecks::OnceForTheRead ? m_heldSha256 : QString();
}

// Lets code that sees only a QIODevice pick up a digest already computed. Another type of device,
// another size or no kept digest all give an empty text, which means "not known" and not an error.
QString LockedEvidenceFile::heldSha256Of(const QIODevice &device, qint64 size)
{
    const auto *held = dynamic_cast<const LockedEvidenceFile *>(&device);
    return held && held->size() == size ? held->heldSha256() : QString();
}

// Does nothing in OnceForTheRead mode, where the checks around the whole read have to suffice.
void LockedEvidenceFile::verifyIdentityPerRead() const
{
    if (m_checks == IdentityChecks::PerRead)
        verifyIdentity();
}

bool LockedEvidenceFile::isOpenBinaryRead() const
{
    return isOpen() && isReadable() && !isTextModeEnabled();
}

void LockedEvidenceFile::requireOpenBinaryRead() const
{
    if (!isOpenBinaryRead())
        fail("evidence_device_not_open_binary_read");
}

// Hashes the whole file from its start, whatever the position was, and leaves the position at 0.
// Throws when the file changed, a read failed or the caller cancelled.
QString LockedEvidenceFile::sha256Hex(const CancelFunction &cancel)
{
    requireOpenBinaryRead();
    // Cleared first, so a failed or cancelled run leaves no older digest behind.
    m_heldSha256.clear();
    try {
        verifyIdentity();
        if (!seek(0))
            fail("evidence_rewind_failed");
        // seek(0) returns early when the position is already 0 and then keeps the buffer, so it is
        // emptied here.
        m_readBuffer.clear();
        m_bufferOffset = 0;

        std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
            fail("evidence_read_failed");

        askCancel(cancel);
        // An empty file still gets a block of one byte; the loop is skipped and the digest is that
        // of no input.
        QByteArray block(int(std::min(hashBlockSize, std::max<qint64>(m_recordedSize, 1))),
                         Qt::Uninitialized);
        m_handle.adviseSequential();
        // Blocks bypass the chunk buffer but not the checks: each is read between two full
        // identity checks, so every hashed byte was read while the file was provably unchanged.
        qint64 offset = 0;
        while (offset < m_recordedSize) {
            const qint64 length = std::min(hashBlockSize, m_recordedSize - offset);
            // In OnceForTheRead mode this call and the one after the read do nothing; the full
            // checks before and after the loop cover all blocks together.
            verifyIdentityPerRead();
            throwFor(m_handle.readAt(block.data(), length, offset));
            verifyIdentityPerRead();
            if (EVP_DigestUpdate(context.get(), block.constData(), size_t(length)) != 1)
                fail("evidence_read_failed");
            offset += length;
            // Also asked after the last block, so a late cancellation still withholds the digest.
            askCancel(cancel);
        }

        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1 || digestLength != 32)
            fail("evidence_read_failed");

        // The digest is handed out only if the file is still the recorded one after its last byte
        // was read.
        verifyIdentity();
        if (!seek(0))
            fail("evidence_rewind_failed");
        const QString hex = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(digest), int(digestLength)).toHex());
        if (m_checks == IdentityChecks::OnceForTheRead)
            m_heldSha256 = hex;
        return hex;
    } catch (...) {
        // Brings the device back to its start after a failure. The result of seek is ignored, as
        // the first error is the one to report.
        if (isOpenBinaryRead())
            seek(0);
        throw;
    }
}

void LockedEvidenceFile::rewind()
{
    if (!seek(0))
        fail("evidence_rewind_failed");
}

// Duplicates one held descriptor, through the replacement function when one is set. A replacement
// that reports success but leaves the target negative counts as failed.
HeldFile LockedEvidenceFile::duplicateHeld(const HeldFile &held) const
{
    int target = -1;
    if (m_duplicate) {
        bool duplicated = false;
        try {
            duplicated = m_duplicate(held.descriptor(), target);
        } catch (...) {
            fail("evidence_lease_duplicate_callback_failed");
        }
        if (!duplicated || target < 0)
            fail("evidence_lease_duplicate_failed");
    } else {
        target = held.duplicateDescriptor();
        if (target < 0)
            fail("evidence_lease_duplicate_failed");
    }
    // The copy gets the state recorded at opening, not the present one, so both are later measured
    // against the same starting point.
    HeldFile copy = HeldFile::adopt(target, held.kind(), held.opened());
    if (!copy.shareLeaseOf(held))
        fail("evidence_lease_duplicate_failed");
    return copy;
}

// Copies every handle and record into a new lease. The checks before and after the copying enclose
// it, so a change in between is noticed before the lease is handed out.
std::shared_ptr<LockedEvidenceFile::HeldLease> LockedEvidenceFile::holdLease()
{
    requireOpenBinaryRead();
    verifyIdentity();

    std::shared_ptr<HeldLease> lease(new HeldLease);
    lease->m_path = m_path;
    lease->m_identity = m_identity;
    lease->m_recordedSize = m_recordedSize;
    lease->m_bound = m_bound;
    lease->m_nativePath = m_nativePath;
    lease->m_leafName = m_leafName;
    lease->m_handle = duplicateHeld(m_handle);
    lease->m_ancestors.reserve(m_ancestors.size());
    for (const AncestorFolder &folder : m_ancestors) {
        AncestorFolder copy;
        copy.handle = duplicateHeld(folder.handle);
        copy.path = folder.path;
        copy.identity = folder.identity;
        copy.nativePath = folder.nativePath;
        copy.name = folder.name;
        lease->m_ancestors.push_back(std::move(copy));
    }

    verifyIdentity();
    lease->verifyIdentity();
    verifyLeaseBinding(*lease);
    return lease;
}

// Compares the records of both sides, which alone say nothing about the present. Both are
// therefore checked against the file system before the comparison and again after it.
void LockedEvidenceFile::verifyLeaseBinding(const HeldLease &lease) const
{
    lease.verifyIdentity();
    verifyIdentity();
    if (!sameEvidencePath(lease.m_path, m_path) || !lease.m_identity.sameObject(m_identity)
        || !lease.m_identity.sameState(m_identity) || lease.m_recordedSize != m_recordedSize
        || lease.m_bound != m_bound || lease.m_ancestors.size() != m_ancestors.size())
        fail("evidence_lease_binding_changed");
    for (std::size_t i = 0; i < m_ancestors.size(); ++i) {
        const AncestorFolder &ours = m_ancestors[i];
        const AncestorFolder &theirs = lease.m_ancestors[i];
        // Folders need only be the same object: their times may move when other entries are added
        // or removed.
        if (!sameEvidencePath(theirs.path, ours.path) || !theirs.identity.sameObject(ours.identity))
            fail("evidence_lease_ancestor_binding_changed");
    }
    lease.verifyIdentity();
    verifyIdentity();
}

void LockedEvidenceFile::setHandleDuplicationFunction(HandleDuplicationFunction function)
{
    m_duplicate = std::move(function);
}

bool LockedEvidenceFile::isSequential() const
{
    return false;
}

// The constructor opens the device through the base class; every later call is refused, so the
// mode cannot be changed from outside.
bool LockedEvidenceFile::open(OpenMode)
{
    setErrorString(QStringLiteral("evidence_read_only_reopen_forbidden"));
    return false;
}

qint64 LockedEvidenceFile::pos() const
{
    return m_position;
}

qint64 LockedEvidenceFile::size() const
{
    return m_recordedSize;
}

bool LockedEvidenceFile::seek(qint64 position)
{
    // The position just behind the last byte is allowed, and reading there gives 0 bytes.
    if (position < 0 || position > m_recordedSize) {
        setErrorString(QStringLiteral("evidence_seek_invalid"));
        return false;
    }
    if (!isOpenBinaryRead()) {
        setErrorString(QStringLiteral("evidence_device_not_open_binary_read"));
        return false;
    }
    // No move means no identity check and no loss of the buffered chunk.
    if (position == m_position)
        return QIODevice::seek(position);
    try {
        verifyIdentityPerRead();
        if (!QIODevice::seek(position))
            fail("evidence_seek_failed");
        m_position = position;
        // The buffer belongs to the old position, so it is dropped even when the target lies
        // inside it.
        m_readBuffer.clear();
        m_bufferOffset = 0;
        return true;
    } catch (const Error &error) {
        setErrorString(QString::fromLatin1(error.what()));
        return false;
    }
}

// Copies up to amount bytes from the buffer, refilling it from the file when used up, and returns
// the count, 0 at the end or -1 on failure. With stopAfterLineFeed it ends just behind the first
// line feed. The caller keeps amount within the recorded size and the room in data.
qint64 LockedEvidenceFile::copyOut(char *data, qint64 amount, bool stopAfterLineFeed)
{
    const qint64 startPosition = m_position;
    const qint32 startOffset = m_bufferOffset;
    bool bufferReplaced = false;
    try {
        qint64 copied = 0;
        while (copied < amount) {
            if (m_bufferOffset >= m_readBuffer.size()) {
                if (m_position >= m_recordedSize)
                    break;
                const qint64 length = std::min(chunkSize, m_recordedSize - m_position);
                // The chunk becomes the buffer only once the check after it has passed.
                QByteArray chunk(int(length), Qt::Uninitialized);
                verifyIdentityPerRead();
                throwFor(m_handle.readAt(chunk.data(), length, m_position));
                verifyIdentityPerRead();
                m_readBuffer = chunk;
                m_bufferOffset = 0;
                bufferReplaced = true;
            }
            qint64 take = std::min<qint64>(amount - copied, m_readBuffer.size() - m_bufferOffset);
            const char *from = m_readBuffer.constData() + m_bufferOffset;
            if (stopAfterLineFeed) {
                // The line feed itself is taken too: with "ab\ncd" buffered, take becomes 3.
                if (const void *lineFeed = std::memchr(from, '\n', size_t(take)))
                    take = static_cast<const char *>(lineFeed) - from + 1;
            }
            std::memcpy(data + copied, from, size_t(take));
            m_bufferOffset += qint32(take);
            m_position += take;
            copied += take;
            // take is at least 1 here, because the buffer is not empty and copied is below amount,
            // so the index is valid.
            if (stopAfterLineFeed && data[copied - 1] == '\n')
                break;
        }
        return copied;
    } catch (const Error &error) {
        setErrorString(QString::fromLatin1(error.what()));
    } catch (...) {
        setErrorString(QStringLiteral("evidence_read_failed"));
    }
    // A failed call delivers nothing, so the position must not move either: the base class does
    // not advance its own position for it.
    if (bufferReplaced) {
        // The chunk that held the start position is gone, so the old offset means nothing; an
        // empty buffer makes the next call read again from there.
        m_readBuffer.clear();
        m_bufferOffset = 0;
    } else {
        m_bufferOffset = startOffset;
    }
    m_position = startPosition;
    return -1;
}

qint64 LockedEvidenceFile::readData(char *data, qint64 maxSize)
{
    if (!isOpenBinaryRead()) {
        setErrorString(QStringLiteral("evidence_device_not_open_binary_read"));
        return -1;
    }
    if (maxSize < 0) {
        setErrorString(QStringLiteral("evidence_read_invalid"));
        return -1;
    }
    // One call gives at most a chunk, which QIODevice allows; at the end of the file amount is 0
    // and so is the result.
    const qint64 amount = std::min({maxSize, chunkSize, m_recordedSize - m_position});
    return copyOut(data, amount, false);
}

qint64 LockedEvidenceFile::readLineData(char *data, qint64 maxSize)
{
    if (!isOpenBinaryRead()) {
        setErrorString(QStringLiteral("evidence_device_not_open_binary_read"));
        return -1;
    }
    if (maxSize < 0) {
        setErrorString(QStringLiteral("evidence_read_invalid"));
        return -1;
    }
    // Not limited to a chunk, since a line may run across several; copyOut refills until the line
    // feed, the limit or the end.
    return copyOut(data, std::min(maxSize, m_recordedSize - m_position), true);
}

qint64 LockedEvidenceFile::writeData(const char *, qint64)
{
    setErrorString(QStringLiteral("evidence_read_only"));
    return -1;
}
