/*
 * Checks how interface source text becomes shown text: placeholders are filled from arguments,
 * texts are looked up through installed Qt translators, and composed texts are fitted to forms. A
 * fake translator answers for one context and records what it was asked, and a scope guard
 * installs it in the application for the length of a test. A test that installs none therefore
 * sees the untranslated path. Data-driven tests pair a _data method, which builds rows, with the
 * method of the same name, which Qt Test runs once per row. The translator list belongs to the
 * whole application, so an installation left behind would change later tests.
 */
#include "evidence/InterfaceText.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

// Answers only in one context, marking its answers, and remembers what Qt asked it.
class ContextTranslatorInterfaceText : public QTranslator
{
public:
    // The context is kept as bytes because Qt hands contexts over as C strings, so translate can
    // compare them without a conversion.
    explicit ContextTranslatorInterfaceText(QByteArray context) : m_context(std::move(context)) {}

    // Runs through fixed cases: a foreign context gives a null string, a listed answer wins, and
    // markUnknown decides about the rest. Qt takes a null string as no translation, goes on to the
    // next installed translator and falls back to the source text when none answers.
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        // Leaving before the counter moves keeps calls to lookups in this context, so a test can
        // show with calls equal to 0 that nothing was asked of it here.
        if (!context || m_context != context)
            return QString();
        ++calls;
        // The bytes are copied, because the caller's buffer need not outlive the call.
        lastSource = QByteArray(sourceText);
        lastDisambiguationWasNull = disambiguation == nullptr;
        lastCount = n;
        // constFind tells a missing key from one stored with an empty text, and it inserts
        // nothing.
        const auto it = answers.constFind(QString::fromUtf8(sourceText));
        if (it != answers.constEnd())
            return it.value();
        if (!markUnknown)
            return QString();
        // For the context KestrilonInterface the source Other comes back as "[KestrilonInterface]
        // Other", so a result shows which translator gave it.
        return QStringLiteral("[") + QString::fromLatin1(m_context) + QStringLiteral("] ")
            + QString::fromUtf8(sourceText);
    }

    // The base class would report true, since no translation file is loaded here and the answers
    // come from code.
    bool isEmpty() const override { return false; }

    // The keys are source texts with their placeholders still in them, as the lookup receives
    // them.
    QHash<QString, QString> answers;
    // False: a text without an answer has no translation, as with the shipped table.
    bool markUnknown = true;
    // translate is const in QTranslator, so the records it writes have to be mutable.
    mutable int calls = 0;
    mutable QByteArray lastSource;
    mutable bool lastDisambiguationWasNull = false;
    mutable int lastCount = 0;

private:
    QByteArray m_context;
};

// Installs for the scope of one test only.
class Installed
{
public:
    // The pointer is borrowed. Declare the translator before this guard, so that it is destroyed
    // only after it has been removed.
    explicit Installed(QTranslator* translator) : m_translator(translator)
    {
        // Qt asks the translator installed last first, so the order of installation is the order
        // of search.
        QCoreApplication::installTranslator(m_translator);
    }
    // This also runs when a failed QCOMPARE returns early from the test.
    ~Installed() { QCoreApplication::removeTranslator(m_translator); }

private:
    QTranslator* m_translator;
};

}

class tst_InterfaceText : public QObject
{
    Q_OBJECT
private slots:
    // The rows fix what counts as a placeholder: a percent sign and the whole run of ASCII digits
    // after it, read as an argument number starting at 1. Where no such argument exists, the text
    // stays as written.
    void fillPlaceholders_data()
    {
        QTest::addColumn<QString>("templateText");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");

        QTest::newRow("reordered") << "%2 of %1" << QStringList{"3", "7"} << "7 of 3";
        QTest::newRow("repeated") << "%1%1" << QStringList{"a"} << "aa";
        QTest::newRow("missing argument stays") << "%3" << QStringList{"a"} << "%3";
        // The inserted %2 is not looked at again; a second pass over the result would give b.
        QTest::newRow("argument not rescanned") << "%1" << QStringList{"%2", "b"} << "%2";
        // The number is 10 and not 1 followed by a 0, so with one argument the text stays; a0
        // would be wrong.
        QTest::newRow("greedy digits") << "%10" << QStringList{"a"} << "%10";
        QTest::newRow("trailing percent") << "100%" << QStringList{} << "100%";
        // The first percent sign is followed by another and stays as it is, then %1 becomes a.
        QTest::newRow("no escape") << "%%1" << QStringList{"a"} << "%a";
        QTest::newRow("zero is no placeholder") << "%0 %1" << QStringList{"a"} << "%0 a";
        QTest::newRow("leading zero") << "%01" << QStringList{"a"} << "%01";
        QTest::newRow("percent before letter") << "%a %1" << QStringList{"x"} << "%a x";
        QTest::newRow("double percent alone") << "50%% off" << QStringList{"x"} << "50%% off";
        QTest::newRow("no arguments") << "%1 and %2" << QStringList{} << "%1 and %2";
        QTest::newRow("unused arguments ignored") << "only %2" << QStringList{"a", "b", "c"}
                                                  << "only b";
        QTest::newRow("empty template") << "" << QStringList{"a"} << "";
        QTest::newRow("empty argument") << "[%1]" << QStringList{""} << "[]";
        QTest::newRow("digits after placeholder") << "%12" << QStringList{"a", "b"} << "%12";
        // With twelve arguments the same %12 now names the last one, L, so two-digit numbers do
        // work when the argument exists.
        QTest::newRow("twelfth argument")
            << "%12-%1" << QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "L"}
            << "L-a";
        // 2147483648 is one more than a signed 32-bit integer holds. A number that wrapped around
        // could name a real argument, and the %1 behind it must still be filled.
        QTest::newRow("beyond 32 bits") << "%99999999999 %2147483648 %1" << QStringList{"a"}
                                        << "%99999999999 %2147483648 a";
        // This number still fits a signed 32-bit integer, so only the comparison with the argument
        // count keeps it from being used as an index.
        QTest::newRow("int max") << "%2147483647" << QStringList{"a"} << "%2147483647";
        QTest::newRow("argument with percent n") << "%1 %2" << QStringList{"%n", "%%1"}
                                                 << "%n %%1";
        QTest::newRow("non-ASCII")
            << QString::fromUtf8("שלום %1, %2") << QStringList{QString::fromUtf8("דוד"), "42"}
            << QString::fromUtf8("שלום דוד, 42");
        // QChar::isDigit accepts the Arabic-Indic digit too, so this row tells an ASCII range test
        // from a Unicode one.
        QTest::newRow("non-ASCII digits are no placeholder")
            << QString::fromUtf8("%١ %1") << QStringList{"a"} << QString::fromUtf8("%١ a");
        // Arguments are text and not numbers: outer spaces, the trailing zero and the sign of -0
        // all come through.
        QTest::newRow("no padding or formatting") << "%1|%2" << QStringList{" 1.50 ", "-0"}
                                                  << " 1.50 |-0";
    }

    void fillPlaceholders()
    {
        QFETCH(QString, templateText);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        // The leading :: is needed because the plain name would find this slot and not the
        // function under test.
        QCOMPARE(::fillPlaceholders(templateText, args), expected);
    }

    void untranslatedTextsComeBackUnchanged_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("ASCII") << QByteArray("Leave pending");
        QTest::newRow("placeholders and %n untouched") << QByteArray("%1 of %n (100%)");
        // The literal is split before the e, because a hex escape takes in all hex digits that
        // follow and would swallow it.
        QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xb6\xc3\x9f" "e \xe2\x9c\x93");
        QTest::newRow("empty") << QByteArray("");
    }

    // No translator is installed here, so all four entry points have to agree on the source
    // decoded as UTF-8.
    void untranslatedTextsComeBackUnchanged()
    {
        QFETCH(QByteArray, source);
        const QString expected = QString::fromUtf8(source);
        QCOMPARE(trInterface(source.constData()), expected);
        QCOMPARE(interfaceText(source.constData()), expected);
        QCOMPARE(trInterfaceText(expected), expected);
        // The empty argument list leaves the %1 of the second row standing.
        QCOMPARE(interfaceTextArgs(source.constData(), {}), expected);
    }

    void translatorOfTheInterfaceContextIsAsked()
    {
        ContextTranslatorInterfaceText translator("KestrilonInterface");
        translator.answers.insert(QStringLiteral("Stop"), QString::fromUtf8("עצור"));
        Installed installed(&translator);

        QCOMPARE(trInterface("Stop"), QString::fromUtf8("עצור"));
        QCOMPARE(translator.lastSource, QByteArray("Stop"));
        QVERIFY(translator.lastDisambiguationWasNull);
        // Qt passes -1 when a lookup has no plural count.
        QCOMPARE(translator.lastCount, -1);

        QCOMPARE(interfaceText("Stop"), QString::fromUtf8("עצור"));
        QCOMPARE(trInterfaceText(QStringLiteral("Stop")), QString::fromUtf8("עצור"));
        QCOMPARE(trInterface("Other"), QStringLiteral("[KestrilonInterface] Other"));
        // Four lookups made four calls, so no entry point asks twice or answers from an earlier
        // result.
        QCOMPARE(translator.calls, 4);
    }

    void translatorOfAnotherContextIsNotUsed()
    {
        ContextTranslatorInterfaceText other("MainWindow");
        Installed installed(&other);
        QCOMPARE(trInterface("Stop"), QStringLiteral("Stop"));
        QCOMPARE(interfaceText("Stop"), QStringLiteral("Stop"));
        QCOMPARE(trInterfaceText(QStringLiteral("Stop")), QStringLiteral("Stop"));
        QCOMPARE(other.calls, 0);
    }

    void interfaceTranslatorIsFoundBehindOthers()
    {
        ContextTranslatorInterfaceText ours("KestrilonInterface");
        ContextTranslatorInterfaceText other("NativeAudioFileWork");
        Installed first(&ours);
        Installed second(&other); // asked first, answers null here
        QCOMPARE(trInterface("Stop"), QStringLiteral("[KestrilonInterface] Stop"));
        // Still 0 although Qt asked it first, because translate counts only after the context has
        // matched.
        QCOMPARE(other.calls, 0);
    }

    void qStringSourceIsLookedUpAsUtf8()
    {
        ContextTranslatorInterfaceText translator("KestrilonInterface");
        Installed installed(&translator);
        const QString source = QString::fromUtf8("Größe ✓ שלום");
        QCOMPARE(trInterfaceText(source), QStringLiteral("[KestrilonInterface] ") + source);
        // The bytes that reached the translator are compared as well, so a lossy conversion on the
        // way would show.
        QCOMPARE(translator.lastSource, source.toUtf8());
    }

    void argumentsFillTheTranslatedText()
    {
        ContextTranslatorInterfaceText translator("KestrilonInterface");
        // With the arguments 3 and %1, the %2 of this answer becomes %1 and its %1 becomes 3.
        // Filling the result a second time would turn the inserted %1 into 3 as well.
        translator.answers.insert(QStringLiteral("%1 of %2 files"),
                                  QStringLiteral("%2 fichiers dont %1"));
        Installed installed(&translator);
        // Looked up by the source text with its placeholders, then filled in the translation's
        // order; an argument that carries a placeholder stays as it is.
        QCOMPARE(interfaceTextArgs("%1 of %2 files", {"3", "%1"}),
                 QStringLiteral("%1 fichiers dont 3"));
        QCOMPARE(translator.lastSource, QByteArray("%1 of %2 files"));
    }

    // A text pieced together from a form is shown in the form's translation, the values it held
    // in their places; a text that fits no form whole is looked up as it is.
    void composedTextsFitTheirForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one value") << "Failed to read migration file: 004 a.sql" << "lecture 004 a.sql impossible";
        // Here %1 is 002.sql and %2 is disk I/O error. The shorter form would fit as well, with
        // all of it as one value, so the longer form has to be tried first.
        QTest::newRow("two values, reordered") << "Failed to execute migration 002.sql: disk I/O error"
                                               << "disk I/O error dans 002.sql";
        // There is no colon followed by a space, so the two-value form is passed over and the next
        // one takes the text.
        QTest::newRow("the first form it fits") << "Failed to execute migration 002.sql" << "migration 002.sql";
        // The values split at the first colon followed by a space: 0:2.sql and x: y. The colon
        // inside 0:2.sql has no space after it.
        QTest::newRow("value holding a colon") << "Failed to execute migration 0:2.sql: x: y" << "x: y dans 0:2.sql";
        QTest::newRow("value holding a placeholder") << "Failed to read migration file: %2" << "lecture %2 impossible";
        // A value may hold a line feed, so matching must not stop at the end of a line.
        QTest::newRow("value over lines") << "Failed to read migration file: a\nb" << "lecture a\nb impossible";
        // A value needs at least one character. The text then has no translation and comes back as
        // it is.
        QTest::newRow("empty value fits nothing") << "Failed to read migration file: " << "Failed to read migration file: ";
        QTest::newRow("prefix only in the middle") << "Error: Failed to read migration file: x"
                                                   << "Error: Failed to read migration file: x";
        QTest::newRow("whole text") << "Invalid page." << "Page invalide.";
        // This text also fits the form with none as its value, but an entry for the whole text
        // goes first.
        QTest::newRow("own row before its form") << "Failed to read migration file: none" << "aucun fichier";
        // The brackets, star and dot of the form are matched as plain characters, and a+b is the
        // value.
        QTest::newRow("regular expression characters") << "Draft (a+b)* [x]." << "Brouillon (a+b)* [x].";
    }

    void composedTextsFitTheirForm()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        ContextTranslatorInterfaceText translator("KestrilonInterface");
        // If unknown texts were marked, a lookup of the whole text would always be answered, and
        // no form would be needed.
        translator.markUnknown = false;
        translator.answers.insert(QStringLiteral("Failed to read migration file: %1"), QStringLiteral("lecture %1 impossible"));
        translator.answers.insert(QStringLiteral("Failed to execute migration %1: %2"), QStringLiteral("%2 dans %1"));
        translator.answers.insert(QStringLiteral("Failed to execute migration %1"), QStringLiteral("migration %1"));
        translator.answers.insert(QStringLiteral("Invalid page."), QStringLiteral("Page invalide."));
        translator.answers.insert(QStringLiteral("Failed to read migration file: none"), QStringLiteral("aucun fichier"));
        translator.answers.insert(QStringLiteral("Draft (%1)* [x]."), QStringLiteral("Brouillon (%1)* [x]."));
        Installed installed(&translator);
        // The forms are tried in list order, so the one with two values stands before the shorter
        // one that starts alike.
        QCOMPARE(trInterfaceComposed(text, {"Failed to read migration file: %1", "Failed to execute migration %1: %2",
                                             "Failed to execute migration %1", "Draft (%1)* [x]."}),
                 shown);
    }

    void argumentsWithoutTranslator()
    {
        QCOMPARE(interfaceTextArgs("Session %1 of %2", {"4", "9"}), QStringLiteral("Session 4 of 9"));
        QCOMPARE(interfaceTextArgs("Session %1 of %2", {"4"}), QStringLiteral("Session 4 of %2"));
    }

    // A refusal that names a key's path reaches the pages as an exception's text; it is shown in
    // its form's translation with the path in place.
    void messageWithAPathIsShownInItsForm()
    {
        ContextTranslatorInterfaceText translator("KestrilonInterface");
        translator.markUnknown = false;
        translator.answers.insert(
            QStringLiteral("Cannot decrypt: there is no user key at %1; the records were sealed with another data "
                           "folder's key; database is not portable plaintext"),
            QStringLiteral("Pas de clé dans %1"));
        Installed installed(&translator);
        // The caller passes no form here, so trInterfaceText has to know this one by itself. Its
        // value lies between fixed words on both sides.
        QCOMPARE(trInterfaceText(QStringLiteral("Cannot decrypt: there is no user key at /d/keys/user-seal.key; the "
                                                "records were sealed with another data folder's key; database is not "
                                                "portable plaintext")),
                 QStringLiteral("Pas de clé dans /d/keys/user-seal.key"));
        // Words before the value alone are not the form.
        QCOMPARE(trInterfaceText(QStringLiteral("Cannot decrypt: there is no user key at x")),
                 QStringLiteral("Cannot decrypt: there is no user key at x"));
    }
};

// Creates a QCoreApplication without a GUI, which is enough for installing translators.
QTEST_GUILESS_MAIN(tst_InterfaceText)
#include "tst_InterfaceText.moc"
