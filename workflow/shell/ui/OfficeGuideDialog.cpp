/*
 * Shows the office guide: a topic list filtered by a search text, the chosen topic's text, and a
 * button that opens its related screen. A change of language or search text runs rebuildTopics(),
 * which sets the captions again, refills the list and ends in showCurrentTopic(). List items carry
 * only the topic id, and the topic itself is looked up by that id whenever it is needed. The
 * language combo is the one source for the guide's language, separate from that of the rest of the
 * program.
 */
#include "workflow/shell/ui/OfficeGuideDialog.h"

#include "app/InterfaceLanguagePreference.h"
#include "app/InterfaceTextTable.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "workflow/shell/OfficeGuide.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace OfficeGuide {

Dialog::Dialog(const QString &initialTopicId, QWidget *parent, ManagementRouteCallback callback)
    : QDialog(parent), callback(std::move(callback))
{
    setObjectName(QStringLiteral("officeGuideDialog"));
    resize(1050, 730);
    setMinimumSize(650, 450);

    languageCombo = new QComboBox(this);
    languageCombo->setObjectName(QStringLiteral("officeGuideLanguage"));
    languageCombo->setLayoutDirection(Qt::LeftToRight);
    const QVector<InterfaceLanguage> languages = supportedInterfaceLanguages();
    const QStringList names = interfaceLanguageNativeName();
    // Names and languages are paired by position; value(i) gives an empty caption instead of
    // failing if there are fewer names than languages.
    for (int i = 0; i < languages.size(); ++i)
        languageCombo->addItem(names.value(i), languages[i].code);
    // Chosen before the signals are connected, because rebuildTopics() needs widgets that don't
    // exist yet. If the code isn't found the index is -1 and guideLanguage() returns an empty
    // string.
    languageCombo->setCurrentIndex(languageCombo->findData(uiLanguageCode(), Qt::UserRole,
                                                           Qt::MatchExactly | Qt::MatchCaseSensitive));

    languageLabel = new QLabel(this);
    search = new QLineEdit(this);
    search->setObjectName(QStringLiteral("officeGuideSearch"));
    topicList = new QListWidget(this);
    topicList->setObjectName(QStringLiteral("officeGuideTopics"));
    topicList->setWordWrap(true);
    topicList->setTextElideMode(Qt::ElideNone);
    topicList->setMinimumWidth(180);
    textView = new QTextBrowser(this);
    textView->setObjectName(QStringLiteral("officeGuideBody"));
    textView->setOpenExternalLinks(false);
    textView->setOpenLinks(false);
    openButton = new QPushButton(this);
    openButton->setObjectName(QStringLiteral("officeGuideOpen"));
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, this);

    auto *top = new QHBoxLayout;
    top->addWidget(languageLabel);
    top->addWidget(languageCombo);
    top->addWidget(search, 1);
    auto *middle = new QHBoxLayout;
    middle->addWidget(topicList, 1);
    middle->addWidget(textView, 3);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(openButton);
    bottom->addStretch();
    bottom->addWidget(buttonBox);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle);
    layout->addLayout(bottom);

    connect(languageCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { rebuildTopics(); });
    connect(search, &QLineEdit::textChanged, this, [this] { rebuildTopics(); });
    connect(topicList, &QListWidget::currentItemChanged, this, [this] { showCurrentTopic(); });
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(openButton, &QPushButton::clicked, this, [this] { openRelatedScreen(); });

    // The first fill has to be called by hand, since no signal was connected when the language was
    // set. It selects the first topic; the loop then moves to the requested one, and an id not in
    // the list leaves the first selected.
    rebuildTopics();
    for (int row = 0; row < topicList->count(); ++row) {
        if (topicList->item(row)->data(Qt::UserRole).toString() == initialTopicId)
            topicList->setCurrentRow(row);
    }
}

Dialog::~Dialog() = default;

QString Dialog::guideLanguage() const
{
    return languageCombo->currentData().toString();
}

void Dialog::rebuildTopics()
{
    // The id is kept, not the item, because clear() below deletes the items.
    const QString remembered =
        topicList->currentItem() ? topicList->currentItem()->data(Qt::UserRole).toString() : QString();

    InterfaceLanguage language;
    const bool resolved = resolveInterfaceLanguage(guideLanguage(), &language);
    const Qt::LayoutDirection direction = resolved ? language.layoutDirection : Qt::LeftToRight;
    setLayoutDirection(direction);
    textView->setLayoutDirection(direction);
    // The chooser reads the same whatever language it has chosen.
    languageCombo->setLayoutDirection(Qt::LeftToRight);

    const QString code = guideLanguage();
    // Translates into the language chosen in this dialog, which can differ from the interface
    // language.
    const auto text = [&code](const char *english) {
        return translatedInterfaceText(code, QString::fromUtf8(english));
    };
    setWindowTitle(text("Office guide"));
    languageLabel->setText(text("Help language"));
    search->setPlaceholderText(text("Search guide"));
    openButton->setText(text("Open related screen"));
    buttonBox->button(QDialogButtonBox::Close)->setText(text("Close"));

    // Without the blocker, clearing and refilling would run showCurrentTopic() for passing
    // selections. It stays in force to the end of the method, which is why showCurrentTopic() is
    // called explicitly there.
    const QSignalBlocker blocker(topicList);
    topicList->clear();
    const QString needle = search->text().trimmed();
    const QJsonArray topics = loadOfficeGuideTopics();
    for (const QJsonValue &value : topics) {
        const QJsonObject topic = value.toObject();
        const QString title = officeGuideText(topic, QStringLiteral("title"), code);
        if (!needle.isEmpty()) {
            // The line break stops a match from running across the end of the title into the start
            // of the body. Both are searched in the guide's language, ignoring case.
            const QString haystack =
                title + QLatin1Char('\n') + officeGuideText(topic, QStringLiteral("body"), code);
            if (!haystack.contains(needle, Qt::CaseInsensitive))
                continue;
        }
        const QString id = topic.value(QStringLiteral("id")).toString();
        auto *item = new QListWidgetItem(title, topicList);
        item->setData(Qt::UserRole, id);
        if (!remembered.isEmpty() && id == remembered)
            topicList->setCurrentItem(item);
    }
    // Reached when the remembered topic was filtered out or there was none. If a search hides
    // "company", the first remaining topic becomes current, and clearing the search then keeps
    // that one instead of returning to "company".
    if (!topicList->currentItem() && topicList->count() > 0)
        topicList->setCurrentRow(0);
    showCurrentTopic();
}

void Dialog::showCurrentTopic()
{
    const QString code = guideLanguage();
    const QString id =
        topicList->currentItem() ? topicList->currentItem()->data(Qt::UserRole).toString() : QString();
    const QJsonObject topic = findOfficeGuideTopic(id);
    // Also the way an empty list ends up here: without a current item the id is empty.
    if (topic.isEmpty()) {
        textView->setPlainText(translatedInterfaceText(code, QStringLiteral("No matching help topics.")));
        openButton->setEnabled(false);
        return;
    }
    textView->setPlainText(officeGuideText(topic, QStringLiteral("title"), code)
                           + QStringLiteral("\n\n")
                           + officeGuideText(topic, QStringLiteral("body"), code));
    // Set again for each topic shown, as it depends on that topic's route; a dialog given an empty
    // callback never enables the button.
    openButton->setEnabled(callback
                           && isKnownManagementRoute(topic.value(QStringLiteral("route")).toString()));
}

void Dialog::openRelatedScreen()
{
    if (!topicList->currentItem() || !callback)
        return;
    const QString route =
        findOfficeGuideTopic(topicList->currentItem()->data(Qt::UserRole).toString())
            .value(QStringLiteral("route"))
            .toString();
    // Repeats the conditions that enable the button, since this method is public and can be called
    // without it.
    if (!isKnownManagementRoute(route))
        return;
    // The copy outlives the dialog: the route may open a screen after exec() has ended.
    const ManagementRouteCallback routeCallback = callback;
    // Closes the guide before the route runs, so the new screen doesn't open beneath a modal
    // dialog. The route was read beforehand, while the list selection was sure to be there.
    accept();
    routeCallback(route);
}

}

void openOfficeGuideDialog(const QString &topicId, QWidget *parent, ManagementRouteCallback callback,
                           AskUser *ask)
{
    // The dialog lives on the stack, so it exists only until runDialog() returns.
    OfficeGuide::Dialog dialog(topicId, parent, std::move(callback));
    MessageBoxAskUser::orDefault(ask).runDialog(dialog);
}
