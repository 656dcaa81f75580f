#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace KestrilonNext {

class Store;

// The workspace's strip that shows the examiner guide of the current exam and, on request,
// asks the workspace to open the destination it names. It reads the guide afresh before every
// opening and never confirms, saves, selects or unlocks anything itself. A read or a callback
// may run nested event processing or delete the panel: every step after one re-checks that the
// panel still exists (and that its exam is unchanged) before touching it.
class ExaminerGuideWidget : public QWidget
{
    Q_OBJECT

public:
    // True only when the page with that tab index was made current.
    using OpenTab = std::function<bool(int tabIndex)>;
    // True only when the named destination was opened.
    using OpenTarget = std::function<bool(const QString &destination)>;

    // `store` is borrowed for the panel's whole life.
    ExaminerGuideWidget(Store *store, OpenTab openTab, QWidget *parent = nullptr, OpenTarget openTarget = OpenTarget());
    ~ExaminerGuideWidget() override;

    // Stores both ids, drops what is shown and reads the guide anew.
    void setExam(const QString &examId, const QString &selectedAnalysisId);
    // Shows a projection received with a freshly saved analysis, without reading. Throws
    // KestrilonNext::Error when it speaks of another exam or another analysis; the panel is then
    // unchanged.
    void setProjection(const QString &examId, const QString &selectedAnalysisId, const QJsonObject &projection);
    void refresh();
    void openNextAction();

    QString examId() const { return m_examId; }
    QString selectedAnalysisId() const { return m_selectedAnalysisId; }
    QJsonObject shownProjection() const { return m_projection; }

private:
    void showProjection(const QJsonObject &projection);
    void showUnverified(const QString &instruction, const QString &status);
    QJsonObject readGuide(const QString &examId, const QString &analysisId);

    Store *m_store;
    OpenTab m_openTab;
    OpenTarget m_openTarget;
    QString m_examId;
    QString m_selectedAnalysisId;
    QJsonObject m_projection;
    QLabel *m_instruction = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_open = nullptr;
};

// The display text of a projection's instruction in the interface language.
QString examinerGuideInstructionText(const QJsonObject &projection);

}
