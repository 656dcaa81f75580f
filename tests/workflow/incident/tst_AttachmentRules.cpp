/*
 * Pins down the attachment rules: the list of kinds, the label for a stored kind code, the text
 * for an exam id, and above all which references openableAttachmentPath lets the desktop open.
 * initTestCase fills a temporary folder with plain files, executables, desktop entries, links,
 * folders and a pipe, and the later tests name those entries through at(). An openable reference
 * comes back as its resolved path and a refused one as an empty string.
 */
#include "workflow/incident/AttachmentRules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns false if the open, the write or the permission change fails, so the QVERIFY around it
// stops setup before a later case can pass merely for want of its file.
bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return file.setPermissions(permissions);
}

// Has no execute bit; the script fixtures add exactly one each, so owner, group and other are each
// tested alone.
const QFile::Permissions kPlain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;

} // namespace

class tst_AttachmentRules : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Resolved once, so that a temporary folder reached through a link compares equal.
    QString m_root;

    // Gives an absolute path, but only once initTestCase has set m_root.
    QString at(const QString &name) const { return m_root + QLatin1Char('/') + name; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_root = QDir(m_dir.path()).canonicalPath();
        QVERIFY(writeFile(at("statement.pdf"), "%PDF-1.4\n", kPlain));
        QVERIFY(writeFile(at("run.sh"), "#!/bin/sh\necho hi\n", kPlain | QFile::ExeOwner));
        QVERIFY(writeFile(at("group-run.sh"), "#!/bin/sh\n", kPlain | QFile::ExeGroup));
        QVERIFY(writeFile(at("other-run.sh"), "#!/bin/sh\n", kPlain | QFile::ExeOther));
        QVERIFY(writeFile(at("viewer.desktop"), "[Desktop Entry]\nExec=xterm\n", kPlain));
        QVERIFY(writeFile(at("VIEWER.DESKTOP"), "[Desktop Entry]\nExec=xterm\n", kPlain));
        // A folder with a document's name shows that the ending alone does not make a path
        // openable.
        QVERIFY(QDir().mkpath(at("folder.pdf")));
        QVERIFY(QDir().mkpath(at("sub")));
        QVERIFY(QFile::link(at("viewer.desktop"), at("innocent.pdf")));
        QVERIFY(QFile::link(at("run.sh"), at("report.pdf")));
        QVERIFY(QFile::link(at("statement.pdf"), at("statement-link.pdf")));
        QVERIFY(QFile::link(at("statement.pdf"), at("statement.desktop")));
        // missing.pdf is never created, so this link has no target.
        QVERIFY(QFile::link(at("missing.pdf"), at("dangling.pdf")));
        // Mode 0600 has no execute bit, so the pipe's refusal must come from its not being a
        // regular file.
        QCOMPARE(::mkfifo(QFile::encodeName(at("pipe.pdf")).constData(), 0600), 0);
    }

    void kindsInListOrder()
    {
        QStringList codes;
        QStringList labels;
        for (const AttachmentKind &k : attachmentKinds()) {
            codes << QString::fromLatin1(k.code);
            labels << QString::fromLatin1(k.label);
        }
        QCOMPARE(codes, QStringList({"consent_scan", "evidence_doc", "report_file", "chart_export",
                                     "general_note_file"}));
        QCOMPARE(labels, QStringList({"Consent scan", "Evidence document", "Report file", "Chart export",
                                      "General note file"}));
    }

    void kindLabel_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::newRow("known") << "evidence_doc" << "Evidence document";
        QTest::newRow("last") << "general_note_file" << "General note file";
        // A code outside the list is returned unchanged, without trimming or case folding.
        QTest::newRow("unknown shown as stored") << "document" << "document";
        QTest::newRow("case differs") << "Consent_Scan" << "Consent_Scan";
        QTest::newRow("padded") << " report_file" << " report_file";
        QTest::newRow("empty") << "" << "";
    }
    void kindLabel()
    {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QCOMPARE(attachmentKindLabel(code), label);
    }

    void examText_data()
    {
        QTest::addColumn<int>("examId");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "Case-level";
        QTest::newRow("negative") << -4 << "Case-level";
        QTest::newRow("first") << 1 << "1";
        QTest::newRow("large") << 123456 << "123456";
    }
    void examText()
    {
        QFETCH(int, examId);
        QFETCH(QString, text);
        QCOMPARE(attachmentExamText(examId), text);
    }

    // What the desktop may be asked to open: empty means nothing is opened.
    void openable_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("opened");
        // Qt Test runs initTestCase before this data function, so at() already yields full paths.
        const QString pdf = at("statement.pdf");
        QTest::newRow("plain pdf") << pdf << pdf;
        // The answer is the resolved path, not the reference as given: this one and the link below
        // both come back as the path of statement.pdf.
        QTest::newRow("dot-dot components resolve") << at("sub/../statement.pdf") << pdf;
        QTest::newRow("link to plain file") << at("statement-link.pdf") << pdf;
        QTest::newRow("owner execute bit") << at("run.sh") << "";
        QTest::newRow("group execute bit") << at("group-run.sh") << "";
        QTest::newRow("other execute bit") << at("other-run.sh") << "";
        QTest::newRow("desktop entry") << at("viewer.desktop") << "";
        QTest::newRow("desktop entry, upper case") << at("VIEWER.DESKTOP") << "";
        QTest::newRow("pdf name linking a desktop entry") << at("innocent.pdf") << "";
        QTest::newRow("pdf name linking an executable") << at("report.pdf") << "";
        // The target is a plain file, so the refusal comes from the link's own name. innocent.pdf
        // above is the reverse case, so both names count.
        QTest::newRow("desktop name linking a plain file") << at("statement.desktop") << "";
        QTest::newRow("dangling link") << at("dangling.pdf") << "";
        QTest::newRow("missing file") << at("gone.pdf") << "";
        QTest::newRow("folder") << at("folder.pdf") << "";
        QTest::newRow("named pipe") << at("pipe.pdf") << "";
        QTest::newRow("relative") << "statement.pdf" << "";
        QTest::newRow("dot relative") << "./statement.pdf" << "";
        QTest::newRow("home shorthand") << "~/statement.pdf" << "";
        QTest::newRow("url form") << QString("file://") + pdf << "";
        QTest::newRow("windows form") << "C:\\cases\\statement.pdf" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("trailing newline") << pdf + "\n" << "";
        // QString keeps the nul, but a C string ends there, so a path cut short at it would name
        // the existing statement.pdf.
        QTest::newRow("embedded nul") << pdf + QChar(0) + ".sh" << "";
        QTest::newRow("device") << "/dev/null" << "";
        QTest::newRow("system program") << "/bin/sh" << "";
    }
    void openable()
    {
        QFETCH(QString, reference);
        QFETCH(QString, opened);
        QCOMPARE(openableAttachmentPath(reference), opened);
    }

    // A file made executable after it was attached is refused from then on.
    void executeBitAddedLater()
    {
        const QString path = at("later.txt");
        QVERIFY(writeFile(path, "notes\n", kPlain));
        QCOMPARE(openableAttachmentPath(path), path);
        QVERIFY(QFile::setPermissions(path, kPlain | QFile::ExeOwner));
        // The answer follows the file's mode at the time of the call, so an earlier approval must
        // not be kept.
        QCOMPARE(openableAttachmentPath(path), QString());
    }
};

QTEST_GUILESS_MAIN(tst_AttachmentRules)
#include "tst_AttachmentRules.moc"
