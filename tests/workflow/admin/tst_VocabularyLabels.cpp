/*
 * Checks the label functions of the admin vocabulary against three references: the rows seeded
 * into a new SQLite database, the translation rows, and literal expectations. The seed test
 * establishes that the built-in table and the database agree, and the translation tests then build
 * on that table's labels. Tests that need translated text install a translator through a scoped
 * object, so the same label call can be compared with and without one. Codes or labels that don't
 * match exactly are expected to come back as they were given.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "workflow/admin/VocabularyLabels.h"

#include <QCoreApplication>
#include <QSet>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

LookupValue value(const QString &category, const QString &code, const QString &label)
{
    LookupValue v;
    v.category_key = category;
    v.value_code = code;
    v.display_label = label;
    return v;
}

// Installs a translator for one language column for the life of a test.
class Language
{
public:
    // Qt keeps only the pointer it is given, so the translator is a member and lives as long as
    // this object. The destructor body runs before the member is destroyed, so Qt lets go of the
    // pointer first. A failed QCOMPARE returns from the test function, and the destructor still
    // runs then, so the language can't carry over into the next row.
    explicit Language(int column) : m_translator(column) { QCoreApplication::installTranslator(&m_translator); }
    ~Language() { QCoreApplication::removeTranslator(&m_translator); }
    const RowsTranslator &rows() const { return m_translator; }

private:
    RowsTranslator m_translator;
};

} // namespace

// Qt Test runs the private slots in order of declaration and calls a slot ending in _data first,
// to supply rows to the slot of the same name.
class VocabularyLabelsTest : public QObject
{
    Q_OBJECT

private slots:
    void builtInTableEqualsTheSeedsOfAFreshDatabase()
    {
        WorkflowTestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        // Tab-separated output lets labels hold spaces and slashes, as in "Other / Review
        // Required". A label with a tab in it would give more than three fields and fail the size
        // check below, before fields.at() is reached.
        const SqliteCliResult cli = runSqliteCli(
            db.path(), QStringLiteral("SELECT category_key, value_code, display_label FROM workflow_lookup_values;"),
            {QStringLiteral("-separator"), QStringLiteral("\t")});
        QVERIFY(cli.started);
        QCOMPARE(cli.exitCode, 0);
        QMap<VocabularyKey, QString> seeded;
        for (const QString &line : cli.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            QCOMPARE(fields.size(), 3);
            // insert() would silently replace an earlier entry, so a pair seeded twice has to be
            // caught here.
            QVERIFY2(!seeded.contains(VocabularyKey(fields.at(0), fields.at(1))), qPrintable(line));
            seeded.insert(VocabularyKey(fields.at(0), fields.at(1)), fields.at(2));
        }
        const auto &table = builtInVocabularyLabels();
        for (auto it = seeded.cbegin(); it != seeded.cend(); ++it) {
            QVERIFY2(table.contains(it.key()), qPrintable(it.key().first + QLatin1Char('/') + it.key().second));
            QCOMPARE(table.value(it.key()), it.value());
        }
        // The loop showed that each seeded pair is in the table with the same label. Equal sizes
        // then rule out extra table entries, so the two match in both directions.
        QCOMPARE(table.size(), seeded.size());
        // Fixed totals catch a change made to seeds and table alike, which the comparison above
        // would accept. Adding or removing a shipped value means updating this number here and in
        // the threading test, and perhaps the category count.
        QCOMPARE(table.size(), 89);
        QSet<QString> categories;
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            categories.insert(it.key().first);
        QCOMPARE(categories.size(), 17);
    }

    void builtInTableIsBuiltOnceUnderRacingFirstUse()
    {
        std::atomic<bool> go{false};
        // Sized up front so that each thread writes its own element and the vector never
        // reallocates while they run.
        std::vector<const void *> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // i is captured by value because the loop goes on changing it. The rest is captured by
            // reference, which holds because the threads are joined before these locals go out of
            // scope.
            threads.emplace_back([&, i] {
                while (!go.load()) {
                }
                seen[i] = &builtInVocabularyLabels();
            });
        }
        // Raised only once all eight threads exist, so they leave the spin loop at nearly the same
        // time.
        go = true;
        for (std::thread &t : threads)
            t.join();
        // Joining comes first, so the writes to seen are visible here. A null left in a slot would
        // also fail the comparison.
        for (const void *p : seen)
            QCOMPARE(p, static_cast<const void *>(&builtInVocabularyLabels()));
        QCOMPARE(builtInVocabularyLabels().size(), 89);
    }

    void everyShippedLabelHasItsTranslations()
    {
        for (int column = 1; column <= 5; ++column) {
            const RowsTranslator rows(column);
            QVERIFY(!rows.isEmpty());
            for (const QString &label : builtInVocabularyLabels())
                QVERIFY2(rows.has(label), qPrintable(QStringLiteral("%1 (column %2)").arg(label).arg(column)));
            // These texts are listed by hand because the label functions return them from outside
            // the stored labels: "Acceptable factor", for instance, is shown for a factor stored
            // as "OK".
            for (const char *text : {"Acceptable factor", "No reviewed diff", "No Meaningful Change",
                                     "Moderate Change", "Major Change", "Interpretation State Change"})
                QVERIFY2(rows.has(QString::fromUtf8(text)), text);
            for (const CodeOption &o : escalationMetricOptions())
                QVERIFY2(rows.has(QString::fromUtf8(o.label)), o.label);
            for (const CodeOption &o : enforcementLevelOptions())
                QVERIFY2(rows.has(QString::fromUtf8(o.label)), o.label);
        }
    }

    void lookupValueLabel_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("translatedFrom"); // empty: shown exactly as stored
        QTest::newRow("shipped") << "exam_status" << "in_progress" << "In Progress" << "In Progress";
        QTest::newRow("exception label") << "incident_type" << "other_review_required"
                                         << "Other / Review Required" << "Other / Review Required";
        // A stored label counts as shipped only on an exact match, so "Running now" and even "In
        // progress" with a small p are shown untranslated.
        QTest::newRow("relabelled") << "exam_status" << "in_progress" << "Running now" << "";
        QTest::newRow("case differs") << "exam_status" << "in_progress" << "In progress" << "";
        // The one row whose source text differs from the stored label: "OK" becomes "Acceptable
        // factor" even with no translator. The next row has the same code and label in another
        // category and must stay "OK".
        QTest::newRow("acceptable factor") << "suitability_factor_status" << "ok" << "OK" << "Acceptable factor";
        QTest::newRow("other category's ok") << "final_suitability_status" << "ok" << "OK" << "";
        QTest::newRow("code of another category") << "issue_status" << "in_progress" << "In Progress" << "";
        QTest::newRow("code not shipped") << "exam_status" << "legacy_x" << "Legacy X" << "";
        QTest::newRow("category not shipped") << "custom" << "draft" << "Draft" << "";
        QTest::newRow("code case differs") << "exam_status" << "Draft" << "Draft" << "";
    }

    void lookupValueLabel()
    {
        QFETCH(QString, category);
        QFETCH(QString, code);
        QFETCH(QString, stored);
        QFETCH(QString, translatedFrom);
        const LookupValue v = value(category, code, stored);
        {
            const Language hebrew(1);
            const QString expected = translatedFrom.isEmpty() ? stored : hebrew.rows().value(translatedFrom);
            QVERIFY(!expected.isEmpty());
            // The leading :: is required, since the test slot of the same name hides the free
            // function.
            QCOMPARE(::lookupValueLabel(v), expected);
        }
        // Without a translator the English source comes back.
        QCOMPARE(::lookupValueLabel(v), translatedFrom.isEmpty() ? stored : translatedFrom);
    }

    void restoringTheShippedLabelBringsTheTranslationBack()
    {
        const Language french(4);
        LookupValue v = value(QStringLiteral("person_role"), QStringLiteral("witness"), QStringLiteral("Eyewitness"));
        QCOMPARE(::lookupValueLabel(v), QStringLiteral("Eyewitness"));
        v.display_label = QStringLiteral("Witness");
        QCOMPARE(::lookupValueLabel(v), french.rows().value(QStringLiteral("Witness")));
        // Guards the comparison above, which would also pass if the French text were identical to
        // the English.
        QVERIFY(::lookupValueLabel(v) != QStringLiteral("Witness"));
    }

    void fixedLabels_data()
    {
        QTest::addColumn<bool>("confidence");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("english");
        QTest::newRow("no diff") << false << "no_reviewed_diff" << "No reviewed diff";
        QTest::newRow("no meaningful") << false << "no_meaningful_change" << "No Meaningful Change";
        QTest::newRow("moderate change") << false << "moderate_change" << "Moderate Change";
        QTest::newRow("major change") << false << "major_change" << "Major Change";
        QTest::newRow("state change") << false << "interpretation_state_change" << "Interpretation State Change";
        // An unrecognised code is its own label. Matching is case-sensitive, so "Major_change"
        // comes back unchanged instead of as "Major Change".
        QTest::newRow("change unknown") << false << "huge_change" << "huge_change";
        QTest::newRow("change empty") << false << "" << "";
        QTest::newRow("change case") << false << "Major_change" << "Major_change";
        QTest::newRow("low") << true << "low" << "Low";
        QTest::newRow("low to moderate") << true << "low_to_moderate" << "Low to Moderate";
        QTest::newRow("moderate") << true << "moderate" << "Moderate";
        QTest::newRow("moderate to high") << true << "moderate_to_high" << "Moderate to High";
        QTest::newRow("high") << true << "high" << "High";
        QTest::newRow("confidence unknown") << true << "very_high" << "very_high";
        QTest::newRow("confidence empty") << true << "" << "";
    }

    void fixedLabels()
    {
        QFETCH(bool, confidence);
        QFETCH(QString, code);
        QFETCH(QString, english);
        // A lambda, so that the label is computed afresh on each call: first without a translator,
        // then with one installed.
        auto label = [&] { return confidence ? confidenceLevelLabel(code) : reviewedChangeLabel(code); };
        QCOMPARE(label(), english);
        const Language arabic(2);
        // Relies on the rows above: known codes differ from their English text, as "low" does from
        // "Low", while unknown and empty ones equal it. A new row whose label equals its code
        // would be treated as unknown.
        const bool known = english != code;
        QCOMPARE(label(), known ? arabic.rows().value(english) : code);
    }

    void fixedTablesKeepTheirOrder()
    {
        QStringList metrics;
        for (const CodeOption &o : escalationMetricOptions())
            metrics << o.code;
        // QStringList equality covers order as well as content, so reordering the options fails
        // here too.
        QCOMPARE(metrics, QStringList({"major_change_count", "interpretation_change_count", "confidence_drop_count",
                                       "issue_type_major_change_count", "legal_review_major_change_count",
                                       "poor_quality_major_change_count"}));
        QStringList levels;
        for (const CodeOption &o : enforcementLevelOptions())
            levels << o.code + QLatin1Char('=') + QString::fromUtf8(o.label);
        QCOMPARE(levels, QStringList({"off=Off", "warn=Warn", "block=Block"}));
    }
};

QTEST_GUILESS_MAIN(VocabularyLabelsTest)
#include "tst_VocabularyLabels.moc"
