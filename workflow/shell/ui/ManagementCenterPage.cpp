/*
 * Builds a page of buttons from the office guide topics, entirely in the constructor. Each topic
 * gives one grid row: a button that passes the topic's route to the callback, and one that opens
 * the guide at that topic. The click handlers hold their own copies of callback, route and id, so
 * nothing has to be stored in the page. Texts are resolved once, so a change of interface language
 * shows only on a newly built page.
 */
#include "workflow/shell/ui/ManagementCenterPage.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/shell/OfficeGuide.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ManagementCenterPage::ManagementCenterPage(ManagementRouteCallback callback, QWidget *parent,
                                           AskUser *ask)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("managementCenter"));
    setLayoutDirection(uiLayoutDirection());
    auto *layout = new QVBoxLayout(this);

    auto *title = new QLabel(trInterface("Management center"), this);
    QFont titleFont = font();
    titleFont.setWeight(75);
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() + 3);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto *description = new QLabel(trInterface("Choose a section to update its records. Opening a "
                                               "screen does not save or approve anything."),
                                   this);
    description->setWordWrap(true);
    description->setTextFormat(Qt::PlainText);
    layout->addWidget(description);

    auto *grid = new QGridLayout;
    const QString language = uiLanguageCode();
    const QJsonArray topics = loadOfficeGuideTopics();
    int row = 0;
    for (const QJsonValue &value : topics) {
        const QJsonObject topic = value.toObject();
        const QString id = topic.value(QStringLiteral("id")).toString();
        const QString route = topic.value(QStringLiteral("route")).toString();

        auto *section = new QPushButton(officeGuideText(topic, QStringLiteral("title"), language), this);
        // Names are built from the topic id: "company" would give "management_company" here and
        // "managementHelp_company" for its help button.
        section->setObjectName(QStringLiteral("management_") + id);
        section->setMinimumHeight(38);
        section->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The route is checked at the click, so a topic with an unknown route still gets its
        // button, but pressing it does nothing; the same holds for an empty callback.
        connect(section, &QPushButton::clicked, section, [callback, route] {
            if (callback && isKnownManagementRoute(route))
                callback(route);
        });

        auto *help = new QPushButton(trInterface("Help"), this);
        help->setObjectName(QStringLiteral("managementHelp_") + id);
        // `ask` is captured as a bare pointer, so a non-null one must outlive this page.
        connect(help, &QPushButton::clicked, help,
                [this, callback, id, ask] { openOfficeGuideDialog(id, this, callback, ask); });

        grid->addWidget(section, row, 0);
        grid->addWidget(help, row, 1);
        ++row;
    }
    layout->addLayout(grid);

    auto *guide = new QPushButton(trInterface("Office guide"), this);
    guide->setObjectName(QStringLiteral("managementGuide"));
    connect(guide, &QPushButton::clicked, guide, [this, callback, ask] {
        openOfficeGuideDialog(QStringLiteral("company"), this, callback, ask);
    });
    layout->addWidget(guide);
    // Takes up the spare height, so the rows stay together at the top.
    layout->addStretch();
}
