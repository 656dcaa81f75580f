#pragma once

#include "WorkspaceFixture.h"

#include <QString>
#include <QVector>

class IncidentWorkspacePage;
class WorkflowService;

// Typing into the incident workspace's tabs as a person does, for the tests of leaving it.
namespace IncidentFormTyping {

// The workspace fixture's full incident, signed in as its reviewer, with a second draft set
// beside the approved one (so that the plan has another set to choose). Empty on success.
QString seedIncident(WorkflowService &service, const QString &databasePath, WorkspaceFixture::FullIncident &out);

// Puts `value` into the page's field named `field` with its tab in front; a pretest question
// field gets the first question chosen first; "@next" chooses the next item of a list. Returns
// what the field then shows; empty when the field is missing.
QString typeInto(IncidentWorkspacePage *page, const QString &field, const QString &value);

// A field of an incident tab that holds typed input, the tab's English title, and a value to
// type ("@next" for a list).
struct TypedForm
{
    const char *field;
    const char *tab;
    const char *value;
};
// One field of every form of the incident tabs, in tab order of their forms' kinds.
const QVector<TypedForm> &typedForms();

// What the field shows; "<no field>" when it is missing.
QString fieldText(IncidentWorkspacePage *page, const QString &field);

}
