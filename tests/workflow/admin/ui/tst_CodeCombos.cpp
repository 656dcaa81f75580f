/*
 * Checks the helpers that fill combo boxes with stored codes and readable labels. The tests
 * compare item data, item texts and the current index separately, because the code must stay exact
 * while the label may be translated. A translator installed for the length of a test supplies the
 * expected wording, and signal spies show when a helper emits. The cases also cover codes that are
 * not on offer, empty codes, duplicates and null combo boxes.
 */
#include "tests/next/InterfaceRowsTranslator.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"

#include <QApplication>
#include <QComboBox>
#include <QSignalSpy>
#include <QtTest>

namespace {

LookupValue value(const QString &category, const QString &code, const QString &label)
{
    LookupValue v;
    v.category_key = category;
    v.value_code = code;
    v.display_label = label;
    return v;
}

// The label "Eyewitness" differs on purpose from the code "witness", so a test can tell whether an
// item shows the stored label, the code or a translation.
QVector<LookupValue> roles()
{
    const QString c = QStringLiteral("person_role");
    return {value(c, QStringLiteral("examinee"), QStringLiteral("Examinee")),
            value(c, QStringLiteral("witness"), QStringLiteral("Eyewitness")),
            value(c, QStringLiteral("victim"), QStringLiteral("Victim"))};
}

QStringList texts(const QComboBox &combo)
{
    QStringList out;
    for (int i = 0; i < combo.count(); ++i)
        out << combo.itemText(i);
    return out;
}

// An item without data gives an empty string, the same as an item whose code is empty.
QStringList codes(const QComboBox &combo)
{
    QStringList out;
    for (int i = 0; i < combo.count(); ++i)
        out << combo.itemData(i).toString();
    return out;
}

// Installs a translator for the life of the object. The destructor removes it before the member is
// destroyed, so the application never keeps a pointer to a dead translator. The column picks the
// language: the tests use 1 for Hebrew, 3 for Russian and 5 for Spanish.
class Language
{
public:
    explicit Language(int column) : m_translator(column) { QCoreApplication::installTranslator(&m_translator); }
    ~Language() { QCoreApplication::removeTranslator(&m_translator); }
    QString value(const QString &english) const { return m_translator.value(english); }

private:
    RowsTranslator m_translator;
};

} // namespace

// Some tests have the same name as the function they check, and inside the class that name means
// the test. The leading :: is what reaches the real function.
class CodeCombosTest : public QObject
{
    Q_OBJECT

private slots:
    // The empty item moves every index up by one: "victim" is at 2 without it and at 3 with it. A
    // code that is not on offer is added at the end and selected, and "Witness" counts as such a
    // code because the comparison is case-sensitive.
    void fillLookupCombo_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("includeEmpty");
        QTest::addColumn<QStringList>("expectedCodes");
        QTest::addColumn<int>("current");
        QTest::newRow("match") << "witness" << false << QStringList{"examinee", "witness", "victim"} << 1;
        QTest::newRow("match after empty item") << "victim" << true << QStringList{"", "examinee", "witness", "victim"} << 3;
        QTest::newRow("stored code not offered") << "legacy_x" << false
                                                 << QStringList{"examinee", "witness", "victim", "legacy_x"} << 3;
        QTest::newRow("code differs in case") << "Witness" << true
                                              << QStringList{"", "examinee", "witness", "victim", "Witness"} << 4;
        QTest::newRow("no code, empty item") << "" << true << QStringList{"", "examinee", "witness", "victim"} << 0;
        QTest::newRow("no code, first value") << "" << false << QStringList{"examinee", "witness", "victim"} << 0;
    }

    void fillLookupCombo()
    {
        QFETCH(QString, selected);
        QFETCH(bool, includeEmpty);
        QFETCH(QStringList, expectedCodes);
        QFETCH(int, current);
        QComboBox combo;
        // An item left from earlier use must be gone after filling, or the code list below would
        // start with "stale".
        combo.addItem(QStringLiteral("stale"), QStringLiteral("stale"));
        ::fillLookupCombo(&combo, roles(), selected, includeEmpty, QStringLiteral("(none)"));
        QCOMPARE(codes(combo), expectedCodes);
        QCOMPARE(combo.currentIndex(), current);
        // Stored labels as item texts; an unoffered code shows raw.
        if (includeEmpty)
            QCOMPARE(combo.itemText(0), QStringLiteral("(none)"));
        QCOMPARE(combo.itemText(includeEmpty ? 2 : 1), QStringLiteral("Eyewitness"));
        // More items than the three roles plus the optional empty one means the selected code was
        // added. With "Witness" and an empty item that is 5 against 4, so the last item must show
        // the raw code.
        if (expectedCodes.size() > 3 + (includeEmpty ? 1 : 0))
            QCOMPARE(combo.itemText(combo.count() - 1), selected);
    }

    // The second "witness" is the fourth item, so index 3 proves that a later match replaces an
    // earlier one.
    void duplicateCodesSelectTheLast()
    {
        QComboBox combo;
        QVector<LookupValue> values = roles();
        values << value(QStringLiteral("person_role"), QStringLiteral("witness"), QStringLiteral("Witness again"));
        ::fillLookupCombo(&combo, values, QStringLiteral("witness"), false, QString());
        QCOMPARE(combo.currentIndex(), 3);
    }

    // With nothing to offer, the combo holds just the empty item, or no item at all and index -1.
    // The null calls have no result to compare; they only have to return.
    void emptyListAndNullCombo()
    {
        QComboBox combo;
        ::populateLookupCombo(&combo, {}, QString(), true, QStringLiteral("(none)"));
        QCOMPARE(texts(combo), QStringList{"(none)"});
        QCOMPARE(combo.currentIndex(), 0);
        QComboBox bare;
        ::populateLookupCombo(&bare, {}, QString(), false, QString());
        QCOMPARE(bare.count(), 0);
        QCOMPARE(bare.currentIndex(), -1);
        ::populateLookupCombo(nullptr, roles(), QStringLiteral("witness"), true, QString());
        ::fillLookupCombo(nullptr, roles(), QStringLiteral("witness"), true, QString());
        ::selectStoredCode(nullptr, QStringLiteral("x"));
        ::fillTranslatedCombo(nullptr, {QStringLiteral("x")});
    }

    void populateShowsTranslatedLabelsButRawUnknownCodes()
    {
        const Language hebrew(1);
        QComboBox combo;
        ::populateLookupCombo(&combo, roles(), QStringLiteral("legacy_x"), true, QStringLiteral("(none)"));
        // "Eyewitness" has no translation in the rows and stays as stored, and so does the unknown
        // code, while the other two labels change.
        QCOMPARE(texts(combo), QStringList({"(none)", hebrew.value(QStringLiteral("Examinee")), "Eyewitness",
                                            hebrew.value(QStringLiteral("Victim")), "legacy_x"}));
        QCOMPARE(combo.currentData().toString(), QStringLiteral("legacy_x"));
    }

    void populateRelabelsWithoutSignalsAndRestoresBlocking()
    {
        QComboBox combo;
        QSignalSpy textChanged(&combo, &QComboBox::currentTextChanged);
        ::populateLookupCombo(&combo, roles(), QStringLiteral("examinee"), false, QString());
        QVERIFY(!combo.signalsBlocked());
        // The fill pass emits; the relabel pass is silent (labels equal in English).
        const int afterFirst = textChanged.count();
        QVERIFY(afterFirst > 0);
        // The caller may have blocked signals already. The function has to put that state back
        // instead of simply unblocking, and the count shows that nothing was emitted meanwhile.
        combo.blockSignals(true);
        ::populateLookupCombo(&combo, roles(), QStringLiteral("examinee"), false, QString());
        QVERIFY(combo.signalsBlocked());
        combo.blockSignals(false);
        QCOMPARE(textChanged.count(), afterFirst);
    }

    void selectStoredCodeAddsAReviewItemOnce()
    {
        const Language russian(3);
        QComboBox combo;
        ::fillLookupCombo(&combo, roles(), QString(), false, QString());
        // Created after the fill, so it counts only what selecting a code emits. Adding an item to
        // a filled combo does not move the index, which leaves one change for the whole call.
        QSignalSpy indexChanged(&combo, QOverload<int>::of(&QComboBox::currentIndexChanged));
        ::selectStoredCode(&combo, QStringLiteral("legacy_x"));
        QCOMPARE(combo.count(), 4);
        QCOMPARE(combo.currentIndex(), 3);
        QCOMPARE(combo.currentData().toString(), QStringLiteral("legacy_x"));
        QCOMPARE(combo.currentText(),
                 fillPlaceholders(russian.value(QStringLiteral("Unrecognized stored code: %1 (review required)")),
                                  {QStringLiteral("legacy_x")}));
        QCOMPARE(indexChanged.count(), 1);
        ::selectStoredCode(&combo, QStringLiteral("witness"));
        QCOMPARE(combo.currentIndex(), 1);
        ::selectStoredCode(&combo, QStringLiteral("legacy_x"));
        // The item added the first time is found again by its code, so a second selection adds
        // nothing.
        QCOMPARE(combo.count(), 4);
        QCOMPARE(combo.currentIndex(), 3);
        // Exact, case-sensitive.
        ::selectStoredCode(&combo, QStringLiteral("Witness"));
        QCOMPARE(combo.count(), 5);
    }

    // An empty code selects the empty item if there is one: the count stays at 4, three roles and
    // that item. Without it, a fourth item is added that asks for a choice, with empty data.
    void selectStoredEmptyCode()
    {
        QComboBox withEmpty;
        ::fillLookupCombo(&withEmpty, roles(), QStringLiteral("victim"), true, QStringLiteral("(none)"));
        ::selectStoredCode(&withEmpty, QString());
        QCOMPARE(withEmpty.count(), 4);
        QCOMPARE(withEmpty.currentIndex(), 0);
        QComboBox without;
        ::fillLookupCombo(&without, roles(), QStringLiteral("victim"), false, QString());
        ::selectStoredCode(&without, QString());
        QCOMPARE(without.count(), 4);
        QCOMPARE(without.currentText(), QStringLiteral("No stored code - select explicitly"));
        QCOMPARE(without.currentData().toString(), QString());
    }

    void fillCodeComboTranslatesLabelsKeepsCodes()
    {
        const Language spanish(5);
        QComboBox combo;
        combo.addItem(QStringLiteral("stale"));
        ::fillCodeCombo(&combo, enforcementLevelOptions(), QStringLiteral("Draft"));
        // The given label adds an item with an empty code in front of the three levels, and that
        // item starts out selected.
        QCOMPARE(codes(combo), QStringList({"", "off", "warn", "block"}));
        QCOMPARE(combo.itemText(0), spanish.value(QStringLiteral("Draft")));
        QCOMPARE(combo.itemText(3), spanish.value(QStringLiteral("Block")));
        QCOMPARE(combo.currentIndex(), 0);
        ::fillCodeCombo(&combo, escalationMetricOptions());
        // Without a label no empty item is added. The second fill replaces the first, leaving only
        // the six metrics with the first one selected.
        QCOMPARE(combo.count(), 6);
        QCOMPARE(combo.currentData().toString(), QStringLiteral("major_change_count"));
        QCOMPARE(combo.currentText(), spanish.value(QStringLiteral("Major change count")));
    }

    void fillTranslatedComboKeepsUntranslatedData()
    {
        const Language hebrew(1);
        QComboBox combo;
        combo.addItem(QStringLiteral("stale"));
        ::fillTranslatedCombo(&combo, {QStringLiteral("Block"), QStringLiteral("not a known text")});
        // The data keeps the English text as the stored value, so what is saved does not depend on
        // the language; a text without a translation is shown as it is.
        QCOMPARE(codes(combo), QStringList({"Block", "not a known text"}));
        QCOMPARE(texts(combo), QStringList({hebrew.value(QStringLiteral("Block")), "not a known text"}));
    }
};

QTEST_MAIN(CodeCombosTest)
#include "tst_CodeCombos.moc"
