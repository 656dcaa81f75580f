#include "platform/DisplayPresence.h"

#include <QTest>

class tst_DisplayPresence : public QObject
{
    Q_OBJECT

private:
    QHash<QByteArray, QByteArray> m_saved;
    const QList<QByteArray> m_variables{"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};

private slots:
    void initTestCase()
    {
        for (const QByteArray& name : m_variables) {
            if (qEnvironmentVariableIsSet(name.constData()))
                m_saved.insert(name, qgetenv(name.constData()));
        }
    }

    void cleanup()
    {
        for (const QByteArray& name : m_variables) {
            if (m_saved.contains(name))
                qputenv(name.constData(), m_saved.value(name));
            else
                qunsetenv(name.constData());
        }
    }

    void namedByTheEnvironmentOrQtsOwnOption_data()
    {
        QTest::addColumn<QString>("variable"); // "" for none; "NAME=" sets it empty
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("named");
        const QStringList plain{"program", "--help"};
        QTest::newRow("nothing") << "" << plain << false;
        QTest::newRow("X display") << "DISPLAY=:9" << plain << true;
        QTest::newRow("Wayland display") << "WAYLAND_DISPLAY=wayland-0" << plain << true;
        QTest::newRow("platform variable") << "QT_QPA_PLATFORM=offscreen" << plain << true;
        QTest::newRow("empty display") << "DISPLAY=" << plain << false;
        QTest::newRow("empty platform variable") << "QT_QPA_PLATFORM=" << plain << false;
        QTest::newRow("platform option") << "" << QStringList{"program", "-platform", "offscreen", "--help"} << true;
        QTest::newRow("platform option with its value")
            << "" << QStringList{"program", "-platform=offscreen"} << true;
        QTest::newRow("the program itself is no option") << "" << QStringList{"-platform"} << false;
        QTest::newRow("a double dash is another option") << "" << QStringList{"program", "--platform", "x"} << false;
        QTest::newRow("capitals are another option") << "" << QStringList{"program", "-PLATFORM", "x"} << false;
    }

    void namedByTheEnvironmentOrQtsOwnOption()
    {
        QFETCH(QString, variable);
        QFETCH(QStringList, arguments);
        QFETCH(bool, named);
        for (const QByteArray& name : m_variables)
            qunsetenv(name.constData());
        if (!variable.isEmpty()) {
            const int equals = variable.indexOf(QLatin1Char('='));
            qputenv(variable.left(equals).toLatin1().constData(), variable.mid(equals + 1).toUtf8());
        }
        QCOMPARE(DisplayPresence::named(arguments), named);
    }
};

QTEST_GUILESS_MAIN(tst_DisplayPresence)
#include "tst_DisplayPresence.moc"
