#pragma once

#include "workflow/shell/CompanySetupStore.h"

#include <QJsonObject>
#include <QMap>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class WorkflowService;

// The company record of the local office and its administrator. Every save appends a revision
// through the page's own store connection, refused when someone saved since the last load.
class CompanySetupPage : public QWidget
{
    Q_OBJECT

public:
    // The service is borrowed; openUsers opens the staff section.
    CompanySetupPage(WorkflowService *service, std::function<void()> openUsers, QWidget *parent = nullptr);
    ~CompanySetupPage() override;

    // Loads the newest revision; keeps the form when it holds unsaved edits.
    void reload();
    // The form as typed: text fields untrimmed, the two selectors' codes.
    QJsonObject collectValues() const;

    bool isLoaded() const { return m_loaded; }
    QJsonObject baseline() const { return m_baseline; }
    qint64 loadedRevision() const { return m_loadedRevision; }
    // A load completed and the form no longer equals what it loaded.
    bool hasUnsavedCompanyChanges() const;

private:
    void saveRevision();

    WorkflowService *m_service;
    CompanySetupStore m_store;
    std::function<void()> m_openUsers;
    QMap<QString, QLineEdit *> m_fields;
    QComboBox *m_language = nullptr;
    QComboBox *m_administrator = nullptr;
    QLabel *m_status = nullptr;
    qint64 m_loadedRevision = 0;
    bool m_loaded = false;
    QJsonObject m_baseline;
};
