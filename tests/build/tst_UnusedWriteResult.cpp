/*
 * Builds small C++ probe files with the project's own compiler, flags and include folders, and
 * checks which of them the compiler refuses. Every data row holds two forms of one write call,
 * with the result used and with it dropped. The test turns each into source with snippet() and
 * passes it to compile(), which writes, compiles and reports back in a Compiled. All probes share
 * one temporary folder, which initTestCase() checks before any row runs.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The build refuses a caller that drops a write's answer: snippets calling the project's own
// write APIs are compiled with the flags the project's code is built with. The same call with its
// answer used compiles, so a failure is the dropped answer's, not a broken snippet's.
class tst_UnusedWriteResult : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // ran stays false when the probe could not be written, the compiler did not start, or it
    // crashed. Check it before exitCode: the default of -1 is non-zero too and would otherwise
    // pass for a refused build.
    struct Compiled {
        bool ran = false;
        int exitCode = -1;
        QString errors;
    };

    Compiled compile(const QString &source)
    {
        // Static, so the number keeps rising over all calls and no probe overwrites another:
        // probe1.cpp with probe1.cpp.o, then probe2.cpp with probe2.cpp.o.
        static int count = 0;
        const QString path = m_dir.filePath(QStringLiteral("probe%1.cpp").arg(++count));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(source.toUtf8()) != source.toUtf8().size())
            return {};
        file.close();
        // The flags arrive as one string joined with '|'. Empty pieces are dropped because the
        // compiler would take an empty argument for a file name.
        QStringList arguments = QString::fromUtf8(KESTRILON_CXX_FLAGS).split(QLatin1Char('|'), Qt::SkipEmptyParts);
        for (const QString &dir : QString::fromUtf8(KESTRILON_CXX_INCLUDES).split(QLatin1Char('|'), Qt::SkipEmptyParts))
            arguments << QStringLiteral("-I") + dir;
        // With -c nothing is linked, so a probe needs only the declarations from its header, no
        // definitions and no main().
        arguments << QStringLiteral("-c") << path << QStringLiteral("-o") << path + QStringLiteral(".o");
        QProcess compiler;
        compiler.start(QString::fromUtf8(KESTRILON_CXX), arguments);
        Compiled result;
        if (!compiler.waitForStarted(-1) || !compiler.waitForFinished(-1))
            return result;
        result.ran = compiler.exitStatus() == QProcess::NormalExit;
        result.exitCode = compiler.exitCode();
        result.errors = QString::fromUtf8(compiler.readAllStandardError());
        return result;
    }

    static QString snippet(const QString &header, const QString &parameters, const QString &body)
    {
        // The three texts are filled in by one arg() call, so a '%1' inside a body would stay as
        // it is. The closing return true completes the function for bodies that return false only
        // on failure.
        return QStringLiteral("#include \"%1\"\nbool probe(%2)\n{\n%3\n    return true;\n}\n").arg(header, parameters, body);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The project's flags hold the refusal; without it nothing below would prove anything.
        QVERIFY(QString::fromUtf8(KESTRILON_CXX_FLAGS).split(QLatin1Char('|')).contains("-Werror=unused-result"));
    }

    void droppedAnswerFailsTheBuild_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<QString>("used");
        // The name the compiler's message must contain for the dropped form.
        QTest::addColumn<QString>("function");
        QTest::newRow("classic database update")
            << "app/ClassicDatabase.h" << "ClassicDatabase &db"
            << "db.updateQuestion(1, QString(), false, QString(), QString(), 0, 0);"
            << "if (!db.updateQuestion(1, QString(), false, QString(), QString(), 0, 0)) return false;"
            << "updateQuestion";
        QTest::newRow("classic database delete") << "app/ClassicDatabase.h" << "ClassicDatabase &db"
                                                 << "db.deleteCustomer(1);"
                                                 << "if (!db.deleteCustomer(1)) return false;" << "deleteCustomer";
        // Needs a transaction before the call, so both forms hold two statements, and the answer
        // is compared with Outcome::Committed instead of being tested with '!'.
        QTest::newRow("classic database commit")
            << "app/ClassicDatabase.h" << "ClassicDatabase &db" << "ClassicDatabase::Transaction t(db); t.commit();"
            << "ClassicDatabase::Transaction t(db);\n"
               "    if (t.commit() != ClassicDatabase::Transaction::Outcome::Committed) return false;"
            << "commit";
        QTest::newRow("workflow repository insert")
            << "workflow/repositories/QuestionRepository.h" << "QuestionRepository &r, QuestionRecord &q, QString &e"
            << "r.insert(q, e);" << "if (!r.insert(q, e)) return false;" << "insert";
        QTest::newRow("workflow service save")
            << "workflow/service/WorkflowService.h" << "WorkflowService &s, ConsentRecord &c" << "s.saveConsent(c);"
            << "if (!s.saveConsent(c).ok) return false;" << "saveConsent";
    }
    void droppedAnswerFailsTheBuild()
    {
        QFETCH(QString, header);
        QFETCH(QString, parameters);
        QFETCH(QString, dropped);
        QFETCH(QString, used);
        QFETCH(QString, function);
        const Compiled answered = compile(snippet(header, parameters, QStringLiteral("    ") + used));
        QVERIFY(answered.ran);
        QVERIFY2(answered.exitCode == 0, qPrintable(answered.errors));

        const Compiled ignored = compile(snippet(header, parameters, QStringLiteral("    ") + dropped));
        QVERIFY(ignored.ran);
        QVERIFY2(ignored.exitCode != 0, "a dropped write answer compiled");
        // Any compile error gives a non-zero exit, so the message must also name the flag and, in
        // the next check, the function that was called, such as updateQuestion.
        QVERIFY2(ignored.errors.contains(QLatin1String("[-Werror=unused-result]")), qPrintable(ignored.errors));
        QVERIFY2(ignored.errors.contains(function), qPrintable(ignored.errors));
    }
};

QTEST_GUILESS_MAIN(tst_UnusedWriteResult)
#include "tst_UnusedWriteResult.moc"
