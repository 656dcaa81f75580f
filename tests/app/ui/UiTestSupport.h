#pragma once

#include "app/ApplicationUiTranslator.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>

class QWidget;
struct ClassicStartupSeams;

// Saves a picture of `widget` as <KESTRILON_SCREENSHOT_DIR>/<name>.png when that variable is set,
// so that a person can look at what the tests drove.
void saveScreenshot(QWidget* widget, const QString& name);
// The same, but under X the screen's own pixels (dialogs and tool bars as the examiner sees them);
// elsewhere the widget's grab.
void saveScreenGrab(QWidget* widget, const QString& name);

// Acts on the next modal window that appears (chooser, message box) from the event loop that
// runs it; gives up after `timeoutMs` so that no test can hang on a modal window.
class ModalDriver
{
public:
    explicit ModalDriver(std::function<void(QWidget*)> act, int timeoutMs = 20000);
    ~ModalDriver();

    bool acted() const { return m_acted; }
    QString seenClass() const { return m_class; }

private:
    void tick();

    std::function<void(QWidget*)> m_act;
    QTimer m_timer;
    int m_timeoutMs;
    int m_elapsed = 0;
    bool m_acted = false;
    QString m_class;
};

// Points KESTRILON_DATA_DIR and KESTRILON_KEY_DIR at folders inside `root`.
void useTemporaryDataFolders(const QString& root);

// The start-up road's pauses, discovery and device waits cut short, for a road run headless.
void useQuickStartupWaits(ClassicStartupSeams& seams);

// The raw fill's slices of `rows` rows each, `slice` told each one's end (with `holding` before its
// commit, without after it), as ClassicDatabase::setRawFillSliceForTesting; 0 and empty: as usual.
// Here so that a test of the road need not see the engine's names.
void useRawFillSlices(int rows, std::function<void(qint64 next, bool holding)> slice);

// Shows the interface in `language` while it lives: the interface translator is installed and the
// "kestrilonUiLocale" property set; both are taken back when it goes, also when a check fails early.
class ScopedInterfaceLanguage
{
public:
    explicit ScopedInterfaceLanguage(const QString& language) : m_translator(language)
    {
        QCoreApplication::installTranslator(&m_translator);
        QCoreApplication::instance()->setProperty("kestrilonUiLocale", language);
    }
    ~ScopedInterfaceLanguage()
    {
        QCoreApplication::instance()->setProperty("kestrilonUiLocale", QVariant());
        QCoreApplication::removeTranslator(&m_translator);
    }
    ScopedInterfaceLanguage(const ScopedInterfaceLanguage&) = delete;
    ScopedInterfaceLanguage& operator=(const ScopedInterfaceLanguage&) = delete;

private:
    KestrilonNext::ApplicationUiTranslator m_translator;
};
