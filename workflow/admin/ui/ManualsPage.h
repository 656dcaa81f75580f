#pragma once

#include <QWidget>

class AskUser;
class QLabel;

// The administration section that opens the chapters of the hosted operating guide in the
// browser, the manuals folder shipped beside the program, and the office guide.
class ManualsPage : public QWidget
{
    Q_OBJECT

public:
    explicit ManualsPage(QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~ManualsPage() override;

    void openGuideSection(const QString &chapterFile);
    void setStatus(const QString &text, bool warning);

private slots:
    void onOpenReadme();
    void onOpenQuickStart();
    void onOpenUserManual();
    void onOpenEndToEnd();
    void onOpenPageReference();
    void onOpenOperatorGuide();
    void onOpenReviewerGuide();
    void onOpenAdminGuide();
    void onOpenTroubleshooting();
    void onOpenRunbook();
    void onOpenManualsFolder();

private:
    QLabel *m_status;
    AskUser *m_ask;
};
