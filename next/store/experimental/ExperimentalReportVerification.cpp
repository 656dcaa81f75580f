/*
 * Checks a saved experimental analysis without writing to the database, and reports in a JSON
 * document of flags what was and was not established. verifySavedExperimentalAnalysis reads the
 * row through a second, read-only Store on the same database file and compares it with the frozen
 * snapshot it names. verifyExperimentalReportCandidate works on supplied objects alone, and
 * verifyJoinedExperimentalReport does the database checks and then passes the row it read to that
 * function. Both database operations take an owner token from the live store first and verify it
 * again last, so that a change in between refuses. A failed check throws an Error, so no partly
 * filled document is returned.
 */
#include "next/store/experimental/ExperimentalReportVerification.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/store/DescriptiveSlopeFit.h"
#include "next/store/NativeOwnerRead.h"
#include "next/store/OwnerStatement.h"
#include "next/store/Store.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <sqlite3.h>

#include <map>

namespace KestrilonNext {

namespace {

// Each operation has one text for its own checks, whichever of them fails. The shared helpers take
// the text as a parameter so that a refusal carries the message of the operation that called them.
const char kOwnerMessage[] = "Native owner read is unavailable or changed";
const char kCandidateMessage[] = "Experimental report input is inconsistent; no export or approval is allowed";
const char kJoinedMessage[] = "Joined experimental report verification is unavailable or changed; no export is allowed";
// This is 32 * 1024 * 1024 bytes. The same number is written out in the SQL of
// verifyJoinedExperimentalReport, so the two must be kept in step.
constexpr qint64 payloadBound = 33554432;

[[noreturn]] void refuse(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

// The condition is worked out before the call, so a value that depends on an earlier check needs
// an earlier require or a preceding operand of the same && chain.
void require(bool condition, const char *message)
{
    if (!condition)
        refuse(message);
}

// Local to these verifications: refuses with the operation's own message.
void requireExactKeys(const QJsonObject &object, const QStringList &names, const char *message)
{
    // Equal size plus presence of each name proves the key sets are the same, as long as the names
    // themselves do not repeat. For names a and b, an object with a and c passes the size test and
    // fails on b.
    require(object.size() == names.size(), message);
    for (const QString &name : names)
        require(object.contains(name), message);
}

void requireReportIdentifier(const QString &id, const char *message)
{
    // Blank text is refused, but the length is that of the untrimmed text: 256 characters pass and
    // 257 do not, surrounding spaces included.
    require(!id.trimmed().isEmpty() && id.size() <= 256, message);
}

bool isDigestText(const QString &text)
{
    return isLowerHexDigest(QJsonValue(text));
}

QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *name : list)
        out.append(QLatin1String(name));
    return out;
}

// Measures the bytes of Qt's compact text, so the bound does not depend on how the object was laid
// out before it was parsed.
qint64 compactSize(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).size();
}

// Step B: the Store's database file as a plain file, pinned until the operation ends.
struct Pin
{
    // The path with links resolved. The read-only store is opened by it, and the live store's path
    // is resolved again at the end and compared with it.
    QString canonicalPath;
    // Held for its lifetime only. Both callers declare the pin before the isolated store, so it is
    // destroyed after that store.
    PlainDiskFile file;
};

Pin pinDatabase(Store &store, const char *message)
{
    Pin pin;
    const QString name = store.connectionDatabaseName();
    // Replaces the file check's own error with the message of the running operation.
    try {
        pin.file = requirePlainDiskFile(name);
    } catch (const Error &) {
        refuse(message);
    }
    pin.canonicalPath = QFileInfo(name).canonicalFilePath();
    // Qt returns an empty path when the file does not exist, and two empty paths would later
    // compare equal.
    require(!pin.canonicalPath.isEmpty(), message);
    return pin;
}

// Steps C and D: the isolated snapshot and its examination, the owner's person and case.
void openSnapshot(Store &isolated, const Pin &pin, const QJsonObject &ownerExam, const QString &examId,
                  const char *message)
{
    // Opening goes by the resolved path instead of the name the live store was given, so both
    // stores are tied to the file that was pinned.
    try {
        isolated.openIsolatedReadOnly(pin.canonicalPath);
    } catch (const Error &) {
        refuse(message);
    }
    const QJsonObject exam = isolated.loadRecord(QStringLiteral("exams"), examId);
    // Compares the examination in the snapshot with the one read through the owner token, so both
    // views must agree on person and case before anything else is read. A record without an id
    // fails, since an undefined value is not equal to the text.
    require(exam.value(QStringLiteral("id")) == QJsonValue(examId)
                && exam.value(QStringLiteral("person_id")) == ownerExam.value(QStringLiteral("person_id"))
                && exam.value(QStringLiteral("case_id")) == ownerExam.value(QStringLiteral("case_id")),
            message);
}

// Step E: the row, its opened payload, its digest and its source_digest column.
QJsonObject readAnalysisRow(Store &isolated, const char *sql, const QString &analysisId, const QString &examId,
                            const QString &rawDigest, const char *message)
{
    OwnerStatement query(isolated.ownerConnection(), sql);
    require(query.prepared() && query.bind({analysisId, examId}) && query.step() == SQLITE_ROW, message);
    const QVariant payload = query.column(0);
    // Only a blob arrives as a byte array, so a payload stored as text is refused, and so is the
    // NULL that the joined query gives for an unsuitable one.
    require(!payload.isNull() && payload.type() == QVariant::ByteArray, message);
    // Both columns are read before the next step, which moves the statement off this row.
    const QString sourceDigestColumn = query.column(1).toString();
    const QJsonObject analysis = unprotectRecordPayload(payload.toByteArray());
    // A second row would leave open which one was verified, so the statement has to be finished
    // after the first.
    require(query.step() == SQLITE_DONE, message);
    // The digest is taken over the opened object, not over the stored bytes, so the caller's
    // digest must have been made from the object too.
    require(jsonDigest(analysis) == rawDigest, message);
    require(analysis.value(QStringLiteral("source_digest")).toString() == sourceDigestColumn, message);
    return analysis;
}

// Steps F, G and H: the attribution's binding, the frozen snapshot it names, and the native
// frozen questions against it. Returns the admitted question ids and sets the binding.
QStringList checkFrozenBinding(Store &isolated, const QJsonObject &analysis, const QString &examId,
                               QJsonObject &binding, const char *message)
{
    const QJsonObject recording = analysis.value(QStringLiteral("source_recording")).toObject();
    const QJsonObject attribution = verifyNativeReviewedAttribution(recording, examId);
    // An empty attribution is treated as a refusal. The check has to come first, since reading the
    // binding out of an empty object would just give another empty object.
    require(!attribution.isEmpty(), message);
    binding = attribution.value(QStringLiteral("source_binding")).toObject();

    const QJsonObject exam = isolated.loadRecord(QStringLiteral("exams"), examId);
    // Id and digest both come from the binding, so the snapshot is asked for by its content as
    // well as by its name.
    const QJsonObject snapshot = NativeOwnerRead::readFrozenSnapshot(
        isolated, examId, binding.value(QStringLiteral("snapshot_id")).toString(),
        binding.value(QStringLiteral("snapshot_digest")).toString());
    const QJsonObject frozenExam = snapshot.value(QStringLiteral("exam")).toObject();
    const QJsonValue personId = exam.value(QStringLiteral("person_id"));
    const QJsonValue caseId = exam.value(QStringLiteral("case_id"));
    // Person and case are each compared twice, once in the frozen exam and once in the snapshot's
    // own person and case objects, so a snapshot put together from different records does not
    // pass.
    require(frozenExam.value(QStringLiteral("id")) == QJsonValue(examId)
                && frozenExam.value(QStringLiteral("person_id")) == personId
                && frozenExam.value(QStringLiteral("case_id")) == caseId
                && snapshot.value(QStringLiteral("person")).toObject().value(QStringLiteral("id")) == personId
                && snapshot.value(QStringLiteral("case")).toObject().value(QStringLiteral("id")) == caseId,
            message);

    // Frozen questions by id. An empty or repeated id is refused, because the lookup below needs
    // exactly one question for each id.
    std::map<QString, QJsonObject> frozen;
    for (const QJsonValue &value : snapshot.value(QStringLiteral("questions")).toArray()) {
        const QJsonObject question = value.toObject();
        const QString id = question.value(QStringLiteral("id")).toString();
        require(!id.isEmpty() && !frozen.count(id), message);
        frozen.emplace(id, question);
    }
    const QJsonArray native = recording.value(QStringLiteral("native_frozen_questions")).toArray();
    // From 1 to 1000 questions are accepted. They may be a part of the snapshot's questions: with
    // q1, q2 and q3 frozen, a recording with q3 and q1 is admitted as [q3, q1].
    require(!native.isEmpty() && native.size() <= 1000, message);
    QStringList admitted;
    for (const QJsonValue &value : native) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QStringLiteral("id")).toString();
        const auto known = frozen.find(id);
        // Must stand before the next check, which reads through the iterator and may do so only if
        // the id was found.
        require(known != frozen.end() && !admitted.contains(id), message);
        // Wording and type have to be identical to the frozen question; a matching id alone is not
        // enough.
        require(entry.value(QStringLiteral("text")) == known->second.value(QStringLiteral("text"))
                    && entry.value(QStringLiteral("type")) == known->second.value(QStringLiteral("type")),
                message);
        // The snapshot says what was asked, while this asks the questions table which exam owns
        // the id. The second step must report the end, so that exactly one row answers.
        OwnerStatement owner(isolated.ownerConnection(), "SELECT exam_id FROM questions WHERE id=?");
        require(owner.prepared() && owner.bind({id}) && owner.step() == SQLITE_ROW, message);
        require(owner.column(0).toString() == examId && owner.step() == SQLITE_DONE, message);
        admitted.append(id);
    }
    return admitted;
}

// Insert replaces an existing member, and verifyJoinedExperimentalReport depends on that to turn
// two flags of the candidate document from false to true.
void insertFlags(QJsonObject &document, const QStringList &flags, bool value)
{
    for (const QString &flag : flags)
        document.insert(flag, value);
}

}

SavedExperimentalVerification verifySavedExperimentalAnalysis(Store &store, const QString &examId,
                                                              const QString &analysisId,
                                                              const QString &rawAnalysisDigest)
{
    // 1. A, B, C, D.
    const NativeOwnerRead::OwnerToken token = NativeOwnerRead::acquire(store);
    // Read through the token before the snapshot is opened, so that the snapshot has something
    // independent to be compared with.
    const QJsonObject ownerExam = NativeOwnerRead::readExam(store, token, examId);
    const Pin pin = pinDatabase(store, kOwnerMessage);
    // Checks of the saved row run on this separate store, so later changes made through the live
    // one do not mix into them.
    Store isolated;
    openSnapshot(isolated, pin, ownerExam, examId, kOwnerMessage);

    // 2, 3, 4.
    require(!analysisId.isEmpty() && isDigestText(rawAnalysisDigest), kOwnerMessage);
    const QJsonObject analysis = readAnalysisRow(isolated,
                                                 "SELECT payload,source_digest FROM analyses WHERE id=? AND exam_id=?",
                                                 analysisId, examId, rawAnalysisDigest, kOwnerMessage);
    // Compared as JSON values, so a missing member or one of another type is refused like a wrong
    // name. Later steps recompute the numbers by this one engine and slope method.
    require(analysis.value(QStringLiteral("engine")) == QJsonValue(descriptiveEngineV2)
                && analysis.value(QStringLiteral("slope_method")) == QJsonValue(centeredScaledSlopeMethod),
            kOwnerMessage);

    // 5, 6.
    QJsonObject binding;
    const QStringList admitted = checkFrozenBinding(isolated, analysis, examId, binding, kOwnerMessage);
    // Nothing is read from this call, so numbers that do not reproduce can stop the verification
    // only through an exception.
    reproduceSavedAnalysis(analysis, admitted);

    // 7.
    NativeOwnerRead::verify(store, token);
    // Comes after the work as the closing half of the check begun with the token. It resolves the
    // path anew, so a name that now leads to a different file is noticed.
    require(QFileInfo(store.connectionDatabaseName()).canonicalFilePath() == pin.canonicalPath, kOwnerMessage);

    // 8.
    QJsonObject document;
    // The document is begun only when the checks are over, so the fixed true flags below need no
    // conditions of their own.
    document.insert(QStringLiteral("contract"), QStringLiteral("experimental-saved-v2-verification-1"));
    document.insert(QStringLiteral("status"), QStringLiteral("read_only_verified_v2"));
    document.insert(QStringLiteral("scope"),
                    QStringLiteral("exact_saved_payload_native_frozen_binding_and_experimental_numeric_reproduction_only"));
    document.insert(QStringLiteral("analysis_id"), analysisId);
    document.insert(QStringLiteral("exam_id"), examId);
    document.insert(QStringLiteral("raw_analysis_digest"), rawAnalysisDigest);
    for (const char *member : {"source_digest", "engine", "slope_method"})
        document.insert(QLatin1String(member), analysis.value(QLatin1String(member)));
    document.insert(QStringLiteral("snapshot_id"), binding.value(QStringLiteral("snapshot_id")));
    document.insert(QStringLiteral("snapshot_digest"), binding.value(QStringLiteral("snapshot_digest")));
    insertFlags(document,
                names({"raw_stored_object_preserved", "exact_sql_owner_checked", "frozen_snapshot_checked",
                       "numeric_reproduction_checked", "read_only"}),
                true);
    // Written out as false instead of being left absent, so a reader can tell "not granted" from
    // "not mentioned".
    insertFlags(document,
                names({"source_write_performed", "analysis_saved", "database_write_performed", "review_approved",
                       "creation_allowed", "store_write_allowed", "office_binding_allowed", "ui_admission_allowed",
                       "guide_navigation_allowed", "report_export_allowed", "current_original_files_checked",
                       "authenticated", "device_clock_verified", "shared_clock_verified", "activation_allowed",
                       "professional_ready"}),
                false);
    // The analysis goes back as it was read, with nothing from the document mixed into it, so it
    // still has the digest the caller supplied.
    return SavedExperimentalVerification{analysis, document};
}

// Uses no Store, so it can show that the given objects agree with each other and with their
// digests, but not that they come from a database. Its status text and its false ownership flags
// say the same.
QJsonObject verifyExperimentalReportCandidate(const QJsonObject &saved, const QJsonObject &candidate,
                                              const QString &analysisId, const QString &examId,
                                              const QString &rawAnalysisDigest)
{
    const char *m = kCandidateMessage;
    // 1, 2.
    requireReportIdentifier(analysisId, m);
    requireReportIdentifier(examId, m);
    require(isDigestText(rawAnalysisDigest), m);
    // An empty saved object is refused here, an empty candidate by the key check that follows. The
    // sizes are tested before the digests and the recomputation, which cost more.
    require(!saved.isEmpty() && compactSize(saved) <= payloadBound && compactSize(candidate) <= payloadBound, m);

    // 3, 4, 5.
    requireExactKeys(candidate,
                     names({"contract", "analysis_id", "exam_id", "raw_analysis_digest", "selected_analysis",
                            "native_source_binding", "frozen_questions"}),
                     m);
    require(candidate.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("experimental-native-v2-report-candidate-1"))
                && candidate.value(QStringLiteral("analysis_id")) == QJsonValue(analysisId)
                && candidate.value(QStringLiteral("exam_id")) == QJsonValue(examId),
            m);
    // Ties three values together: the digest computed from the saved object, the one given as
    // argument and the one the candidate declares.
    require(jsonDigest(saved) == rawAnalysisDigest
                && candidate.value(QStringLiteral("raw_analysis_digest")) == QJsonValue(rawAnalysisDigest),
            m);
    // The saved object may leave out its ids, but if it has them they must be the ones asked for.
    require(!saved.contains(QStringLiteral("id")) || saved.value(QStringLiteral("id")) == QJsonValue(analysisId), m);
    require(!saved.contains(QStringLiteral("exam_id")) || saved.value(QStringLiteral("exam_id")) == QJsonValue(examId), m);

    // 6, 7, 8.
    require(saved.value(QStringLiteral("engine")) == QJsonValue(descriptiveEngineV2)
                && saved.value(QStringLiteral("slope_method")) == QJsonValue(centeredScaledSlopeMethod)
                && saved.value(QStringLiteral("clinical_scoring_enabled")) == QJsonValue(false)
                && saved.value(QStringLiteral("opinion_status")) == QJsonValue(QStringLiteral("not_assessable")),
            m);
    // These members must be absent altogether; even a value of false is refused.
    for (const char *member : {"analysis_binding_evidence", "analysis_binding_status", "examiner_opinion_draft",
                               "review_approved", "approval", "approved", "professional_ready", "report_export_allowed",
                               "office_binding_allowed", "creation_allowed", "authenticated"})
        require(!saved.contains(QLatin1String(member)), m);
    // These may be absent or the JSON value false. Comparison is by type as well, so null, 0 and
    // the text "false" are refused.
    for (const char *member : {"deception_scoring_enabled", "activation_allowed", "current_original_files_checked",
                               "authenticated_signature", "sample_clock_verified", "device_clock_verified",
                               "speech_timing_verified", "shared_clock_verified", "shared_av_clock_verified",
                               "source_write_performed", "database_write_performed"})
        require(!saved.contains(QLatin1String(member)) || saved.value(QLatin1String(member)) == QJsonValue(false), m);

    // 9, 10.
    const QJsonValue recordingValue = saved.value(QStringLiteral("source_recording"));
    require(recordingValue.isObject() && !recordingValue.toObject().isEmpty(), m);
    const QJsonObject recording = recordingValue.toObject();
    // Computed once and used twice: it must equal the saved source_digest here and the candidate's
    // preserved_recording_digest further down.
    const QString recordingDigest = jsonDigest(recording);
    require(saved.value(QStringLiteral("source_digest")) == QJsonValue(recordingDigest), m);
    const QJsonObject attribution = verifyNativeReviewedAttribution(recording, examId);
    // The emptiness check comes first, so that an attribution that failed is not compared as if it
    // had a binding.
    require(!attribution.isEmpty()
                && attribution.value(QStringLiteral("source_binding")) == candidate.value(QStringLiteral("native_source_binding")),
            m);

    // 11.
    const QJsonValue frozenValue = candidate.value(QStringLiteral("frozen_questions"));
    const QJsonValue nativeValue = recording.value(QStringLiteral("native_frozen_questions"));
    // Whole arrays are compared, so order and each member count. The array check is needed as
    // well, because two null values would also be equal.
    require(frozenValue.isArray() && frozenValue == nativeValue, m);
    const QJsonArray frozen = frozenValue.toArray();
    require(!frozen.isEmpty() && frozen.size() <= 1000, m);
    QStringList admitted;
    for (const QJsonValue &value : frozen) {
        // An entry that is not an object yields an empty id, which the identifier check refuses.
        const QString id = value.toObject().value(QStringLiteral("id")).toString();
        requireReportIdentifier(id, m);
        require(!admitted.contains(id), m);
        admitted.append(id);
    }

    // 12.
    const QJsonObject selected = candidate.value(QStringLiteral("selected_analysis")).toObject();
    // The members a candidate must repeat unchanged from the saved analysis. With the recording
    // digest added on the next line, the selected part has exactly ten keys, so it can carry
    // nothing of its own.
    const QStringList copied = names({"engine", "slope_method", "recording_id", "source_kind", "source_digest",
                                      "opinion_status", "clinical_scoring_enabled", "presentations", "coverage"});
    requireExactKeys(selected, QStringList(copied) << QStringLiteral("preserved_recording_digest"), m);
    // The key check has shown that the selected part has the member, so one missing from the saved
    // object shows up here as unequal.
    for (const QString &member : copied)
        require(selected.value(member) == saved.value(member), m);
    require(selected.value(QStringLiteral("preserved_recording_digest")) == QJsonValue(recordingDigest), m);

    // 13.
    reproduceSavedAnalysis(saved, admitted);

    // 14.
    QJsonObject document;
    document.insert(QStringLiteral("contract"), QStringLiteral("experimental-native-v2-report-verification-1"));
    document.insert(QStringLiteral("status"), QStringLiteral("supplied_objects_consistent_only"));
    document.insert(QStringLiteral("scope"),
                    QStringLiteral("supplied_native_shaped_objects_and_experimental_numerical_reproduction_not_"
                                   "database_ownership_or_original_files"));
    // The counts describe the checked input; a list missing from the saved object or its recording
    // is counted as 0.
    document.insert(QStringLiteral("question_count"), frozen.size());
    document.insert(QStringLiteral("presentation_count"), saved.value(QStringLiteral("presentations")).toArray().size());
    document.insert(QStringLiteral("channel_count"), recording.value(QStringLiteral("channels")).toArray().size());
    insertFlags(document,
                names({"read_only", "raw_payload_digest_checked", "declared_identity_consistency_checked",
                       "native_frozen_wording_checked", "numeric_reproduction_checked"}),
                true);
    insertFlags(document,
                names({"database_ownership_checked", "database_snapshot_checked", "current_original_files_checked",
                       "authenticated", "authenticated_signature", "review_approved", "opinion_binding_accepted",
                       "creation_allowed", "store_write_allowed", "office_binding_allowed", "ui_admission_allowed",
                       "guide_navigation_allowed", "report_export_allowed", "report_generated",
                       "source_write_performed", "database_write_performed", "analysis_saved", "activation_allowed",
                       "professional_ready", "clinical_scoring_enabled", "deception_scoring_enabled",
                       "sample_clock_verified", "device_clock_verified", "speech_timing_verified",
                       "shared_clock_verified", "shared_av_clock_verified"}),
                false);
    return document;
}

// Reads the analysis from the snapshot first and then lets verifyExperimentalReportCandidate
// compare the candidate with that row. An Error raised there is not caught here, so it keeps the
// candidate message instead of the joined one.
QJsonObject verifyJoinedExperimentalReport(Store &store, const QString &examId, const QString &analysisId,
                                           const QString &rawAnalysisDigest, const QJsonObject &candidate)
{
    const char *m = kJoinedMessage;
    // 1, 2, 3.
    const NativeOwnerRead::OwnerToken token = NativeOwnerRead::acquire(store);
    const QJsonObject ownerExam = NativeOwnerRead::readExam(store, token, examId);
    // Both names are noted now and compared at the end, so a store that was switched to another
    // connection or database in the meantime is refused even if the path check would pass.
    const QString connectionName = store.connectionName();
    const QString databaseName = store.connectionDatabaseName();
    const Pin pin = pinDatabase(store, m);
    require(!analysisId.trimmed().isEmpty() && analysisId.size() <= 256 && !examId.trimmed().isEmpty()
                && examId.size() <= 256 && isDigestText(rawAnalysisDigest),
            m);

    // 4, 5, 6.
    Store isolated;
    openSnapshot(isolated, pin, ownerExam, examId, m);
    // The CASE lets SQLite judge type and length, so an oversized payload never reaches this
    // program as data. A text value, an empty blob or one of 33554433 bytes becomes NULL, which
    // readAnalysisRow refuses.
    const QJsonObject analysis = readAnalysisRow(
        isolated,
        "SELECT CASE WHEN typeof(payload)='blob' AND length(payload) BETWEEN 1 AND 33554432 THEN payload ELSE NULL "
        "END,source_digest FROM analyses WHERE id=? AND exam_id=?",
        analysisId, examId, rawAnalysisDigest, m);
    QJsonObject binding;
    // The returned ids are not needed: the candidate check builds its own list from the same
    // native_frozen_questions array of this analysis.
    checkFrozenBinding(isolated, analysis, examId, binding, m);

    // 7, 8.
    QJsonObject document = verifyExperimentalReportCandidate(analysis, candidate, analysisId, examId, rawAnalysisDigest);
    // Stands after the candidate check, so that the whole verification lies between taking the
    // token and verifying it.
    NativeOwnerRead::verify(store, token);
    require(store.connectionName() == connectionName && store.connectionDatabaseName() == databaseName
                && QFileInfo(store.connectionDatabaseName()).canonicalFilePath() == pin.canonicalPath,
            m);

    // 9.
    document.insert(QStringLiteral("contract"), QStringLiteral("experimental-joined-native-v2-report-verification-1"));
    document.insert(QStringLiteral("status"), QStringLiteral("coherent_readonly_snapshot_and_candidate_consistent_only"));
    document.insert(QStringLiteral("scope"),
                    QStringLiteral("exact_saved_payload_sql_owner_and_frozen_snapshot_in_one_read_transaction_not_"
                                   "latest_state_original_files_or_export_authority"));
    // The first two flags were false in the candidate document, since objects alone cannot show
    // them, and become true because the row and snapshot were read from the database. The other
    // three are new.
    insertFlags(document,
                names({"database_ownership_checked", "database_snapshot_checked", "coherent_database_snapshot_checked",
                       "raw_stored_payload_checked", "frozen_snapshot_body_checked"}),
                true);
    // The result speaks for the state of the snapshot that was read, not for later ones, and
    // report_export_allowed remains false from the candidate document.
    insertFlags(document, names({"latest_database_state_checked", "export_authorization_granted"}), false);
    return document;
}

}
