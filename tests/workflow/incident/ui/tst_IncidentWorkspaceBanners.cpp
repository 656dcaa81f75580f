/*
 * Checks three incident workspace widgets, the header, the progress banner and the readiness
 * banner, through their child labels, button and signal. Each is examined in its initial state
 * and, in the English tests, again after receiving a snapshot with intake fields filled but no
 * persons or issues. The Hebrew test installs an application-wide translator before building the
 * widgets and takes its expected texts from that same translator. Many checks address labels by
 * position, so the order in which a widget creates its labels matters here.
 */
#include "tests/next/InterfaceRowsTranslator.h"

#include "workflow/incident/ui/IncidentWorkspaceHeader.h"
#include "workflow/incident/ui/WorkflowProgressBanner.h"
#include "workflow/incident/ui/WorkspaceReadinessBanner.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Texts come back in child order, which is what the fixed indices in the tests depend on. Labels
// nested inside another child widget are left out.
QStringList labelTexts(const QWidget &w)
{
    QStringList out;
    for (const QLabel *l : w.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
        out << l->text();
    return out;
}

// Fills the intake fields only. With no linked persons or issues, the widgets move past intake and
// name the next gap.
IncidentWorkspaceSnapshot named()
{
    IncidentWorkspaceSnapshot s;
    s.incident.case_number = QStringLiteral("C-9");
    s.incident.incident_title = QStringLiteral("Warehouse");
    s.incident.incident_type = QStringLiteral("personnel");
    s.incident.allegation_summary = QStringLiteral("Missing laptop");
    s.incident.case_status = QStringLiteral("active");
    s.incident.city = QStringLiteral("Haifa");
    return s;
}

// Sets the interface language and its translator for the life of a test.
class Language
{
public:
    Language(const char *code, int column) : m_rows(column)
    {
        QCoreApplication::installTranslator(&m_rows);
        qApp->setProperty("kestrilonUiLocale", QString::fromLatin1(code));
    }
    // The body runs before m_rows is destroyed, so the translator is withdrawn while it still
    // exists.
    ~Language()
    {
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QCoreApplication::removeTranslator(&m_rows);
    }
    // Looks up the expected text in the same rows the widgets are translated from, so the tests
    // need no Hebrew literals.
    QString value(const char *english) const { return m_rows.value(QString::fromUtf8(english)); }

private:
    RowsTranslator m_rows;
};

} // namespace

class IncidentWorkspaceBannersTest : public QObject
{
    Q_OBJECT

private slots:
    void headerShowsTitleSummaryAndNextStep()
    {
        IncidentWorkspaceHeader header;
        QSignalSpy requested(&header, &IncidentWorkspaceHeader::nextStepRequested);
        auto *button = header.findChild<QPushButton *>();
        QCOMPARE(button->text(), QStringLiteral("Go To Next Step"));
        // Before any update the button carries no step: the page ignores an empty code.
        button->click();
        QCOMPARE(requested.count(), 1);
        // The first index picks the emission, the second the signal argument.
        QCOMPARE(requested.at(0).at(0).toString(), QString());

        LookupValue type;
        type.category_key = QStringLiteral("incident_type");
        type.value_code = QStringLiteral("personnel");
        type.display_label = QStringLiteral("Personnel");
        IncidentWorkspaceSnapshot s = named();
        header.setIncident(s, {type});
        header.updateNextStep(s);
        const QStringList texts = labelTexts(header);
        QCOMPARE(texts.at(0), QStringLiteral("C-9 - Warehouse"));
        // The type code "personnel" is shown through its lookup label, "Personnel", while status
        // and city appear as stored.
        QCOMPARE(texts.at(1), QStringLiteral("Type: Personnel    Status: active    City: Haifa"));
        QVERIFY(texts.at(2).startsWith(QStringLiteral("Next best step: add linked persons")));
        QCOMPARE(button->text(), QStringLiteral("Open Linked Persons"));
        button->click();
        // This is the second emission; the first, from the click before any update, carried the
        // empty code.
        QCOMPARE(requested.last().at(0).toString(), QStringLiteral("persons"));
        // Plain text: a title with markup shows as typed.
        s.incident.incident_title = QStringLiteral("<b>x</b>");
        header.setIncident(s, {});
        QCOMPARE(header.findChildren<QLabel *>().at(0)->textFormat(), Qt::PlainText);
        QVERIFY(header.findChildren<QLabel *>().at(0)->font().bold());
    }

    void progressBannerRebuildsItsChips()
    {
        WorkflowProgressBanner banner;
        QStringList texts = labelTexts(banner);
        // Ten chips, nine separators, the next label.
        QCOMPARE(texts.size(), 20);
        // Chips sit at even positions with separators between them: chip k, counted from 0, is at
        // 2k. Intake is therefore at 0, Facts at 4 and Report, the tenth, at 18, which leaves 19
        // for the next label.
        QCOMPARE(texts.at(0), QStringLiteral("Intake"));
        QCOMPARE(texts.at(1), QStringLiteral(">"));
        QCOMPARE(texts.at(18), QStringLiteral("Report"));
        QCOMPARE(texts.at(19), QStringLiteral("Next: Complete intake"));
        const QList<QLabel *> labels = banner.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(labels.at(0)->styleSheet().contains(QStringLiteral("#b71c1c")));
        QVERIFY(labels.at(4)->styleSheet().contains(QStringLiteral("#b37c00"))); // Facts warns
        banner.setWorkspace(named());
        texts = labelTexts(banner);
        // The count must still be 20 straight after the update. Old chips that remained children
        // of the banner would be counted as well and shift the positions.
        QCOMPARE(texts.size(), 20);
        QCOMPARE(texts.at(19), QStringLiteral("Next: Add linked persons"));
        // The labels are fetched again because the earlier list points at chips from before the
        // rebuild, which may no longer exist.
        QVERIFY(banner.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)
                    .at(0)
                    ->styleSheet()
                    .contains(QStringLiteral("#5a8d5a")));
    }

    void readinessBannerBadgeAndDetail()
    {
        WorkspaceReadinessBanner banner;
        const QList<QLabel *> labels = banner.findChildren<QLabel *>();
        QCOMPARE(labels.size(), 2);
        QCOMPARE(labels.at(0)->text(),
                 QStringLiteral("Workflow Status: Blocked\nGovernance: 0 blocked / 0 warning / 0 override"));
        QVERIFY(labels.at(0)->styleSheet().contains(QStringLiteral("background: #b71c1c;")));
        // Only the start of the detail text is pinned, so later entries can change without
        // breaking this check.
        QVERIFY(labels.at(1)->text().startsWith(QStringLiteral("Next action: Complete intake fields first.\nIssue blocked  |  ")));
        IncidentWorkspaceSnapshot s = named();
        WorkflowRuleHitRecord hit;
        hit.severity = QStringLiteral("block");
        // The same hit is added twice and both count, taking the blocked figure from 0 to 2.
        s.ruleHits << hit << hit;
        banner.setWorkspace(s);
        // Reads through the pointers taken before the update, so this banner has to keep its two
        // labels and change their text in place.
        QCOMPARE(labels.at(0)->text(),
                 QStringLiteral("Workflow Status: Blocked\nGovernance: 2 blocked / 0 warning / 0 override"));
        // For this same snapshot the header asks for linked persons first, while this banner asks
        // for a primary issue; the two follow different orders.
        QVERIFY(labels.at(1)->text().startsWith(QStringLiteral("Next action: Define and mark a primary issue.")));
    }

    void hebrewMirrorsTheWidgetsAndTranslatesTheTexts()
    {
        // Declared before the widgets so they are built with Hebrew in force, and destroyed after
        // them because locals go in reverse order.
        const Language hebrew("he", 1);
        IncidentWorkspaceHeader header;
        WorkflowProgressBanner progress;
        WorkspaceReadinessBanner readiness;
        // The casts give the braced list one element type, which the loop needs to deduce it.
        for (QWidget *w : {static_cast<QWidget *>(&header), static_cast<QWidget *>(&progress),
                           static_cast<QWidget *>(&readiness)})
            QCOMPARE(w->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(labelTexts(header).at(0), hebrew.value("New Incident Workspace"));
        QCOMPARE(labelTexts(progress).at(0), hebrew.value("Intake"));
        const QString badge = readiness.findChildren<QLabel *>().at(0)->text();
        // The badge has its placeholders filled in, so only the text before the first percent sign
        // is compared; in English that would be "Workflow Status: ".
        QVERIFY(badge.startsWith(hebrew.value("Workflow Status: %1\nGovernance: %2 blocked / %3 warning / %4 override")
                                     .section(QLatin1Char('%'), 0, 0)));
        QVERIFY(badge.contains(hebrew.value("Blocked")));
        const QString detail = readiness.findChildren<QLabel *>().at(1)->text();
        QVERIFY(detail.contains(hebrew.value("blocked")));
        // Finding the Hebrew word is not enough: a detail line translated only in part would still
        // contain the English one.
        QVERIFY(!detail.contains(QStringLiteral("blocked")));
    }
};

// Supplies a main function with a QApplication, which widgets require. The moc file is included
// after it because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(IncidentWorkspaceBannersTest)
#include "tst_IncidentWorkspaceBanners.moc"
