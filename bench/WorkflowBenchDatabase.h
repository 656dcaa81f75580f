#pragma once

#include "app/MigrationRunner.h"

#include <QString>

#include <cstdio>

// A freshly migrated workflow database at `path`; false, with the reason on standard error, when
// migrating fails.
inline bool migrateBenchDatabase(const QString &path)
{
    MigrationRunner::initEmbeddedResources();
    MigrationRunner runner(path, nullptr);
    runner.registerEmbeddedMigrations();
    const MigrationRunResult migrated = runner.run();
    runner.close();
    if (!migrated.ok)
        std::fprintf(stderr, "migration failed: %s\n", qPrintable(migrated.message));
    return migrated.ok;
}

// Incident 1 with 50 persons (the first ten examinee candidates), 500 facts and 20 issues, the
// first of them primary; statements to run inside the caller's transaction.
constexpr const char largeBenchIncidentSql[] =
    "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary, case_status) "
    "VALUES ('B-1', 'Bench incident', 'specific_issue', 'Large incident for the benches.', 'active');"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50) "
    "INSERT INTO case_persons (incident_id, first_name, last_name, person_role, is_examinee_candidate) "
    "SELECT 1, 'First'||i, 'Last'||i, 'witness', i<=10 FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500) "
    "INSERT INTO incident_facts (incident_id, fact_type, fact_text) "
    "SELECT 1, 'known', 'Fact number '||i||' of the bench incident, with some words.' FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20) "
    "INSERT INTO incident_issues (incident_id, issue_code, issue_title, issue_type, issue_statement, "
    "action_verb, target_object, time_anchor_text, location_anchor_text, status_code) "
    "SELECT 1, 'I'||i, 'Issue '||i, 'theft', 'Whether the examinee took the cash box number '||i||'.', "
    "'took', 'the cash box', 'the night of 3 May', 'the office', CASE WHEN i=1 THEN 'primary' ELSE 'active' END FROM n;";
