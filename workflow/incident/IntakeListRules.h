#pragma once

#include "workflow/repositories/IncidentIssueRepository.h"
#include "workflow/repositories/IssueTemplateRepository.h"
#include "workflow/repositories/WorkflowLookupValueRepository.h"
#include "workflow/service/GovernanceRules.h"
#include "workflow/service/GovernanceSummary.h"

#include <QString>
#include <QStringList>
#include <QVector>

// The rules of the intake tabs (persons, facts, issues) without their widgets. The tabs edit a
// copy of the incident's lists; these functions change that copy and word what the tabs show.

// Removes entry `row` of an intake list. The id of a saved record (above 0) joins
// `removedIds`, so that the next save deletes it; a never-saved one just goes. False, changing
// nothing, when the row is not an entry of the list.
template <typename Record>
bool removeIntakeRow(QVector<Record> &list, int row, int Record::*idField, QVector<int> &removedIds)
{
    if (row < 0 || row >= list.size())
        return false;
    const int id = list.at(row).*idField;
    if (id > 0)
        removedIds.append(id);
    list.removeAt(row);
    return true;
}

// The label shown for a stored code: that of the first vocabulary value of the category with
// exactly that code, else the code as stored.
QString vocabularyLabel(const QVector<LookupValue> &values, const QString &category,
                        const QString &code);

// The fact types an editor offers, in order, and the label shown for a stored one (a type this
// program does not know as stored).
QStringList factTypeCodes();
QString factTypeLabel(const QString &code);

// Where an issue came from, as the issues table shows it: "manual" when unknown, the
// template's name in brackets when one is recorded.
QString issueSourceText(const IncidentIssueRecord &issue);
// The readiness line of the issues tab, translated.
QString issuesReadinessText(const QVector<IncidentIssueRecord> &issues);
// The guidance line: the display texts of the items, one per line, or the translated prompt
// when there is none.
QString issuesGuidanceText(const QVector<GuidanceItem> &items);
// The consistency line: the number of hits and the display texts of the first four.
QString issuesConsistencyText(const QVector<RuleHit> &hits);

// The templates that may be offered, in list order.
QVector<IssueTemplateRecord> activeIssueTemplates(const QVector<IssueTemplateRecord> &templates);
// A new draft issue filled from a template, its source recorded as the template.
IncidentIssueRecord issueFromTemplate(const IssueTemplateRecord &issueTemplate);
// Makes entry `row` the one primary issue; an issue that was primary before goes back to
// "draft". False, changing nothing, when the row is not an entry of the list.
bool markPrimaryIssue(QVector<IncidentIssueRecord> &issues, int row);
