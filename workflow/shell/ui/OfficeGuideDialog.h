#pragma once

#include <QDialog>

#include <functional>

class AskUser;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTextBrowser;

// Hands a route code ("people", "users", ...) to whoever can open that screen.
using ManagementRouteCallback = std::function<void(const QString &)>;

namespace OfficeGuide {

// The searchable, multilingual office guide. Its language is chosen in the dialog alone and is
// never written anywhere; "Open related screen" closes the guide and hands the topic's route to
// the callback.
class Dialog : public QDialog
{
public:
    Dialog(const QString &initialTopicId, QWidget *parent, ManagementRouteCallback callback);
    ~Dialog() override;

    void rebuildTopics();
    void showCurrentTopic();
    void openRelatedScreen();

private:
    QString guideLanguage() const;

    QComboBox *languageCombo;
    QLineEdit *search;
    QListWidget *topicList;
    QTextBrowser *textView;
    QLabel *languageLabel;
    QPushButton *openButton;
    QDialogButtonBox *buttonBox;
    ManagementRouteCallback callback;
};

}

// Runs the guide modally at `topicId` through `ask` (the program's runner when null). Pass an
// empty callback where no screen can be opened.
void openOfficeGuideDialog(const QString &topicId, QWidget *parent, ManagementRouteCallback callback,
                           AskUser *ask = nullptr);
