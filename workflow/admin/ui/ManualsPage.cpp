/*
 * Offers one button per guide chapter and opens the matching section of the online guide in the
 * user's language. Each chapter slot passes a file name to openGuideSection(), which turns it into
 * an anchor of a single index page and opens the composed address. The folder button prefers a
 * local manuals folder and falls back to the online index. The office guide opens as a dialog
 * inside the program instead.
 */
#include "workflow/admin/ui/ManualsPage.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ManualsGuide.h"
#include "workflow/admin/ui/OfficeFlowRow.h"
#include "workflow/shell/OnlineHelp.h"
#include "workflow/shell/ui/OfficeGuideDialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The two looks of the status line; setStatus() switches between them by replacing the whole style
// sheet, so each must be complete in itself.
const char *const kInformationStyle = "padding: 6px 8px; border: 1px solid #b8c6d2; background: #f6f9fc;";
const char *const kWarningStyle = "padding: 6px 8px; border: 1px solid #caa24d; background: #fff6de;";

}

ManualsPage::ManualsPage(QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_status(new QLabel(this)),
      m_ask(ask)
{
    setLayoutDirection(uiLayoutDirection());
    auto *layout = new QVBoxLayout(this);

    auto *officeGuide = new QPushButton(trInterface("Office guide"), this);
    officeGuide->setObjectName(QStringLiteral("manualsOfficeGuide"));
    layout->addWidget(officeGuide);

    auto *introduction = new QLabel(trInterface("Read the customer operating guide in your interface language. Online Help opens in your browser without sending examinee or case information."), this);
    introduction->setWordWrap(true);
    layout->addWidget(introduction);

    // Plain text keeps a message passed to setStatus() literal, even when it contains angle
    // brackets or other markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QString::fromLatin1(kInformationStyle));
    m_status->setText(trInterface("The current operating guide is available online. The manuals folder, when supplied, contains the offline customer guide only."));
    layout->addWidget(m_status);

    auto *guide = new QGroupBox(trInterface("Operating guide (six languages)"), this);
    auto *grid = new QGridLayout(guide);
    // Pairs a button's label with the slot it triggers, so a new chapter needs one table entry and
    // one slot.
    struct Chapter
    {
        const char *text;
        void (ManualsPage::*slot)();
    };
    // The order here is the order on screen, read from left to right (mirrored in a right-to-left
    // page) and then down.
    const Chapter chapters[] = {
        {"Manual Index", &ManualsPage::onOpenReadme},
        {"Quick Start", &ManualsPage::onOpenQuickStart},
        {"Full User Manual", &ManualsPage::onOpenUserManual},
        {"End-to-End Workflow", &ManualsPage::onOpenEndToEnd},
        {"Page Reference", &ManualsPage::onOpenPageReference},
        {"Operator / Supervisor Guide", &ManualsPage::onOpenOperatorGuide},
        {"Reviewer Guide", &ManualsPage::onOpenReviewerGuide},
        {"Admin Guide", &ManualsPage::onOpenAdminGuide},
        {"Troubleshooting", &ManualsPage::onOpenTroubleshooting},
    };
    int index = 0;
    for (const Chapter &chapter : chapters) {
        auto *button = new QPushButton(trInterface(chapter.text), guide);
        connect(button, &QPushButton::clicked, this, chapter.slot);
        // Fills two columns row by row: index 3 goes to row 1, column 1, and the ninth chapter,
        // index 8, stands alone in row 4, column 0.
        grid->addWidget(button, index / 2, index % 2);
        ++index;
    }
    layout->addWidget(guide);

    // Created without a parent because addLayout() below takes it over; its button then wraps with
    // the page's width.
    auto *folderRow = new OfficeFlowRow;
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->setSpacing(8);
    auto *openFolder = new QPushButton(trInterface("Open Manuals Folder"), this);
    folderRow->addWidget(openFolder);
    layout->addLayout(folderRow);
    // Takes up the spare height, so the buttons stay together at the top.
    layout->addStretch(1);

    connect(openFolder, &QPushButton::clicked, this, &ManualsPage::onOpenManualsFolder);
    // Opened with an empty route callback. Having the page as context object ends the connection
    // with the page, so the captured pointer is not used after it.
    connect(officeGuide, &QPushButton::clicked, this,
            [this] { openOfficeGuideDialog(QStringLiteral("company"), this, ManagementRouteCallback(), m_ask); });
}

ManualsPage::~ManualsPage() = default;

// Always the default hosted portal: a help base configured for the office does not move the guide.
void ManualsPage::openGuideSection(const QString &chapterFile)
{
    // The chapter file is not opened itself: its name only selects the anchor within the one guide
    // page.
    const QString target = QStringLiteral("index.html#") + manualGuideAnchor(chapterFile);
    openHelpUrl(composeHelpUrl(QString(), target, uiLanguageCode()));
}

// Replaces the introductory status text set in the constructor; the text is shown as given, so the
// caller translates it.
void ManualsPage::setStatus(const QString &text, bool warning)
{
    m_status->setText(text);
    m_status->setStyleSheet(QString::fromLatin1(warning ? kWarningStyle : kInformationStyle));
}

// The file names in these slots are keys for manualGuideAnchor() and must stay in step with the
// names it knows.
void ManualsPage::onOpenReadme() { openGuideSection(QStringLiteral("README.md")); }
void ManualsPage::onOpenQuickStart() { openGuideSection(QStringLiteral("QuickStart.md")); }
void ManualsPage::onOpenUserManual() { openGuideSection(QStringLiteral("UserManual.md")); }
void ManualsPage::onOpenEndToEnd() { openGuideSection(QStringLiteral("EndToEndWorkflow.md")); }
void ManualsPage::onOpenPageReference() { openGuideSection(QStringLiteral("PageReference.md")); }
void ManualsPage::onOpenOperatorGuide() { openGuideSection(QStringLiteral("OperatorSupervisorGuide.md")); }
void ManualsPage::onOpenReviewerGuide() { openGuideSection(QStringLiteral("ReviewerGuide.md")); }
void ManualsPage::onOpenAdminGuide() { openGuideSection(QStringLiteral("AdminGuide.md")); }
void ManualsPage::onOpenTroubleshooting() { openGuideSection(QStringLiteral("Troubleshooting.md")); }
void ManualsPage::onOpenRunbook() { openGuideSection(QStringLiteral("TechnicalRunbook.md")); }

void ManualsPage::onOpenManualsFolder()
{
    // Looked up at each click, starting from the program's own directory, so a folder added while
    // the program runs can be found.
    const QString folder = manualsFolderPath(QCoreApplication::applicationDirPath());
    if (!folder.isEmpty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        return;
    }
    // Without a local folder the button still leads somewhere: the top of the online guide, with
    // no chapter anchor.
    openHelpUrl(composeHelpUrl(QString(), QStringLiteral("index.html"), uiLanguageCode()));
}
