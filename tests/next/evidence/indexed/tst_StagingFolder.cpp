/*
 * Exercises StagingFolder on a real temporary directory: a folder is created under a dotted
 * prefix, filled, published under its final name, and the result is read back from disk. Each test
 * works in its own parent folder, so nothing left by one case shows up in another's listing. The
 * second test swaps a different folder onto the staging path, either before publishAs or from
 * inside it through NewFile's test hook.
 */
#include "next/evidence/indexed/StagingFolder.h"

#include "platform/NewFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hidden entries are included so that a leftover ".stage-" folder would show up; sorting by name
// lets callers compare against a fixed list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// NewOnly fails when the path already exists, so a fixture never silently overwrites a member.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::NewOnly) && file.write(bytes) == bytes.size();
}

// An unreadable file yields a marker text, which keeps it distinct from an empty file in a failed
// comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}

class tst_StagingFolder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_case = 0;

    QString freshParent()
    {
        const QString path = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/case-%1").arg(++m_case);
        QDir().mkdir(path);
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void publishesTheFolderItMade()
    {
        const QString parent = freshParent();
        auto staging = StagingFolder::create(parent, QStringLiteral(".stage-"));
        QVERIFY(staging);
        QVERIFY(writeFile(staging->path() + QStringLiteral("/member"), "ours"));
        QVERIFY(QDir().mkdir(parent + QStringLiteral("/taken")));
        // A name that is taken is reported as EEXIST and leaves the object unpublished but usable:
        // the next call, with a free name, succeeds.
        QCOMPARE(staging->publishAs(QStringLiteral("taken")), EEXIST);
        QVERIFY(!staging->isPublished());
        QCOMPARE(staging->publishAs(QStringLiteral("final")), 0);
        QVERIFY(staging->isPublished());
        QCOMPARE(readAll(parent + QStringLiteral("/final/member")), QByteArray("ours"));
        // Destroying the object after publication must not remove the published folder, and no
        // staging entry may remain beside it.
        staging.reset();
        QCOMPARE(entries(parent), (QStringList{QStringLiteral("final"), QStringLiteral("taken")}));
    }

    // Another process exchanges the staging name with its own folder before the publication:
    // its folder never takes the final name, and nothing in it is removed.
    void exchangedFolderIsNeverPublished_data()
    {
        QTest::addColumn<bool>("atTheRename");
        QTest::newRow("before the publication") << false;
        QTest::newRow("between the check and the rename") << true;
    }

    void exchangedFolderIsNeverPublished()
    {
        QFETCH(bool, atTheRename);
        const QString parent = freshParent();
        auto staging = StagingFolder::create(parent, QStringLiteral(".stage-"));
        QVERIFY(staging);
        const QString stagingPath = staging->path();
        QVERIFY(writeFile(stagingPath + QStringLiteral("/member"), "ours"));
        QVERIFY(QDir().mkdir(parent + QStringLiteral("/foreign")));
        QVERIFY(writeFile(parent + QStringLiteral("/foreign/member"), "forged"));
        // RENAME_EXCHANGE swaps both names in one step and needs both to exist. Afterwards the
        // staging path holds "forged" and the foreign path holds "ours".
        const auto exchange = [&] {
            return ::renameat2(AT_FDCWD, QFile::encodeName(stagingPath).constData(), AT_FDCWD,
                               QFile::encodeName(parent + QStringLiteral("/foreign")).constData(), RENAME_EXCHANGE);
        };
        if (atTheRename) {
            // The hook returns 0 even if the swap fails; the checks below would then fail, because
            // the staging path would not hold "forged".
            NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray &name) {
                if (op == NewFile::Operation::Rename && name == "final")
                    exchange();
                return 0;
            });
        } else {
            QCOMPARE(exchange(), 0);
        }
        const int result = staging->publishAs(QStringLiteral("final"));
        // The hook captures locals by reference, so it is cleared before any check can return from
        // this function and leave it dangling for the next row.
        NewFile::setFaultForTesting(nullptr);
        QVERIFY(result != 0);
        QVERIFY(!staging->isPublished());
        QVERIFY(!QFile::exists(parent + QStringLiteral("/final")));
        // The destructor runs before the contents are read, so the two comparisons also cover its
        // cleanup.
        staging.reset();
        QCOMPARE(readAll(stagingPath + QStringLiteral("/member")), QByteArray("forged"));
        QCOMPARE(readAll(parent + QStringLiteral("/foreign/member")), QByteArray("ours"));
    }
};

QTEST_GUILESS_MAIN(tst_StagingFolder)
#include "tst_StagingFolder.moc"
