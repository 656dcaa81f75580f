#pragma once

// Shared by the Office page tests: named children, a switched interface language and the
// screenshots taken when a folder is named.

#include "tests/next/OfficeTestSupport.h"

#include "tests/next/InterfaceRowsTranslator.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

namespace OfficeTest {

// The named child of the page, of the given type; fails the test when it is missing.
template <typename T>
T *child(QWidget &page, const QString &name)
{
    T *found = page.findChild<T *>(name);
    if (!found)
        qFatal("missing child %s", qPrintable(name));
    return found;
}

// Switches the interface texts to one language column of the table (1 = Hebrew) for as long as
// it lives; column 0 keeps English.
class Language
{
public:
    explicit Language(int column, const QString &code)
        : m_translator(column)
    {
        if (column > 0)
            QCoreApplication::installTranslator(&m_translator);
        qApp->setProperty("kestrilonUiLocale", code);
    }
    ~Language()
    {
        QCoreApplication::removeTranslator(&m_translator);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
    }

private:
    RowsTranslator m_translator;
};

// Saves the page's picture when a screenshot folder is named.
inline void grabIfAsked(QWidget &page, const QString &name, const QSize &size = QSize(1400, 900))
{
    const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    page.resize(size);
    page.show();
    QTest::qWait(80);
    QVERIFY(page.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
}

}
