/*
 * Checks that translateStatusText recognises status texts that carry numbers or a state word,
 * looks up their template and fills the values back in. A small table translator supplies the
 * replies and is installed for the whole run, apart from the one test that takes it out to see the
 * English come back. Text that fits no known form has to come through unchanged.
 */
#include "next/review/StatusText.h"

#include <QCoreApplication>
#include <QHash>
#include <QTest>
#include <QTranslator>

using KestrilonNext::translateStatusText;

namespace {

// A few rows in a made-up language whose templates put the numbers in another order, so a
// wrong fill shows.
class TableTranslator : public QTranslator
{
public:
    // Gives a null string for another context or a source missing from the table, which makes Qt
    // fall back to the source text. The lookup is exact, so a template that differs by one
    // character is not found.
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "KestrilonInterface") != 0)
            return QString();
        // The last row is a trap: in mode texts only the mode word is to be translated, so its
        // reply must not turn up in a result.
        static const QHash<QString, QString> rows{
            {"%1 current scoped entries", "entries:%1"},
            {"%1 / %2 current approvals", "of %2 approved %1"},
            {"%1 / %2 questions have complete rehearsal markers; not recording coverage.", "marked %1 of %2"},
            {"%1 saved reviews", "reviews:%1"},
            {"guided_evidence", "GUIDED"},
            {"legacy_not_upgraded", "LEGACY"},
            {"completed", "DONE"},
            {"aborted", "STOPPED"},
            {"paused", "HELD"},
            {"Rehearsal is %1. Review/import an exact recording and its independent human review; rehearsal "
             "completion is not recording completion.",
             "R2[%1]"},
            {"Rehearsal is %1. Native analysis candidates exist: explicitly select the exact recording on Signal "
             "Analysis before review, opinion or report navigation. No latest native/non-native recording or "
             "recording completeness is inferred.",
             "R1[%1]"},
            {"not_frozen", "NOT FROZEN"},
            {"%1 | %2 / 6", "must not be used"},
        };
        return rows.value(QString::fromUtf8(source));
    }
    // No file is loaded, so QTranslator would otherwise report itself as empty.
    bool isEmpty() const override { return false; }
};

// Has to equal its key in the table character for character once joined, or the rehearsal rows
// would come back in English.
const QString secondRehearsal = QStringLiteral(
    "Rehearsal is %1. Review/import an exact recording and its independent human review; rehearsal completion is "
    "not recording completion.");
const QString firstRehearsal = QStringLiteral(
    "Rehearsal is %1. Native analysis candidates exist: explicitly select the exact recording on Signal Analysis "
    "before review, opinion or report navigation. No latest native/non-native recording or recording completeness is "
    "inferred.");

}

class tst_StatusText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::installTranslator(&m_translator); }
    void cleanupTestCase() { QCoreApplication::removeTranslator(&m_translator); }
    void translations_data();
    void translations();
    void untranslatedTextStaysEnglish();

private:
    // Qt keeps only a pointer to an installed translator, so it is a member that lives through all
    // tests and is removed in cleanupTestCase.
    TableTranslator m_translator;
};

void tst_StatusText::translations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("entries") << "12 current scoped entries" << "entries:12";
    QTest::newRow("approvals keep both numbers") << "4 / 6 current approvals" << "of 6 approved 4";
    // The digits are carried over as text; going through an integer would turn 007 into 7.
    QTest::newRow("leading zeros kept") << "007 / 10 current approvals" << "of 10 approved 007";
    QTest::newRow("markers") << "2 / 3 questions have complete rehearsal markers; not recording coverage."
                             << "marked 2 of 3";
    // The closing full stop is replaced by X. A pattern with an unescaped dot would still match
    // this text.
    QTest::newRow("markers, dot is literal")
        << "2 / 3 questions have complete rehearsal markers; not recording coverageX" << QStringLiteral(
               "2 / 3 questions have complete rehearsal markers; not recording coverageX");
    QTest::newRow("reviews") << "0 saved reviews" << "reviews:0";
    QTest::newRow("negative count is not a count") << "-1 saved reviews" << "-1 saved reviews";
    QTest::newRow("text around a count") << "about 3 saved reviews" << "about 3 saved reviews";
    // Only the word before the bar is replaced; the step count after it stays as it is.
    QTest::newRow("guided mode") << "guided_evidence | 3 / 6" << "GUIDED | 3 / 6";
    QTest::newRow("legacy mode") << "legacy_not_upgraded | 6 / 6" << "LEGACY | 6 / 6";
    QTest::newRow("unknown mode") << "other_mode | 3 / 6" << "other_mode | 3 / 6";
    QTest::newRow("second rehearsal, aborted") << QString(secondRehearsal).replace("%1", "aborted") << "R2[STOPPED]";
    QTest::newRow("first rehearsal, completed") << QString(firstRehearsal).replace("%1", "completed") << "R1[DONE]";
    // The table does have a reply for paused, so the unchanged text shows that this state is not
    // taken as a rehearsal form.
    QTest::newRow("paused is no rehearsal form") << QString(secondRehearsal).replace("%1", "paused")
                                                 << QString(secondRehearsal).replace("%1", "paused");
    QTest::newRow("whole text") << "not_frozen" << "NOT FROZEN";
    QTest::newRow("empty") << "" << "";
}

void tst_StatusText::translations()
{
    QFETCH(QString, text);
    QTEST(translateStatusText(text), "expected");
}

void tst_StatusText::untranslatedTextStaysEnglish()
{
    QCoreApplication::removeTranslator(&m_translator);
    QCOMPARE(translateStatusText(QStringLiteral("4 / 6 current approvals")), QStringLiteral("4 / 6 current approvals"));
    QCOMPARE(translateStatusText(QStringLiteral("guided_evidence | 3 / 6")), QStringLiteral("guided_evidence | 3 / 6"));
    // Put back so that the translator is installed again for whatever runs after this test.
    QCoreApplication::installTranslator(&m_translator);
}

QTEST_GUILESS_MAIN(tst_StatusText)
#include "tst_StatusText.moc"
