/*
 * Checks that KestrilonNext::Error gives its message back as UTF-8 through what(), whether it is
 * caught as itself or as a standard base class, and after being stored, rethrown and copied.
 */
#include "evidence/KestrilonNextError.h"

#include <QTest>

#include <exception>

class tst_KestrilonNextError : public QObject
{
    Q_OBJECT

private slots:
    void messageSurvivesThrowAndCatch_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("ascii") << QStringLiteral("Cannot encrypt device diagnostic");
        // QCOMPARE treats a null and an empty QString as equal, so the empty text read back
        // matches.
        QTest::newRow("empty") << QString();
        QTest::newRow("hebrew") << QStringLiteral(u"\u05dc\u05d0 \u05e0\u05d9\u05ea\u05df \u05dc\u05e4\u05ea\u05d5\u05d7");
        QTest::newRow("arabic and accents") << QStringLiteral(u"\u0645\u0644\u0641 \u2014 fichier \u00e9chou\u00e9");
        // Both symbols lie above U+FFFF, so each takes a surrogate pair in QString and four bytes
        // in UTF-8.
        QTest::newRow("beyond the basic plane") << QStringLiteral(u"clip \U0001F3A5 \U00010348 end");
    }

    void messageSurvivesThrowAndCatch()
    {
        QFETCH(QString, message);
        try {
            // The same throw is repeated for three handler types, because a handler for one type
            // says nothing about the others.
            throw KestrilonNext::Error(message);
        } catch (const std::exception &error) {
            QCOMPARE(QByteArray(error.what()), message.toUtf8());
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
        try {
            throw KestrilonNext::Error(message);
        } catch (const KestrilonNext::Error &error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
        try {
            throw KestrilonNext::Error(message);
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }

    void copiesKeepTheMessage()
    {
        const QString message = QStringLiteral(u"R\u00e9sum\u00e9 introuvable");
        std::exception_ptr stored;
        try {
            throw KestrilonNext::Error(message);
        } catch (...) {
            // The exception_ptr keeps the exception alive after this handler ends, so the message
            // must not depend on the throwing scope.
            stored = std::current_exception();
        }
        try {
            std::rethrow_exception(stored);
        } catch (const KestrilonNext::Error &error) {
            const KestrilonNext::Error copy = error;
            QCOMPARE(QString::fromUtf8(copy.what()), message);
        }
    }
};

QTEST_GUILESS_MAIN(tst_KestrilonNextError)
#include "tst_KestrilonNextError.moc"
