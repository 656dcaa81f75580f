#pragma once

#include "WorkspaceFixture.h"

#include <QString>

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

// What the field shows; "<no field>" when it is missing.
QString fieldText(IncidentWorkspacePage *page, const QString &field);

}
