/*
 * Feeds journal rows, one JSON object at a time, to AudioObservationJournal::Validator and checks
 * which row is refused and with which code. AudioJournalBuilder makes a well-formed journal, and
 * Build functions kept in the test tables alter it when a table line runs. runRows then replays
 * the rows in order through a fresh validator and stops at the first refusal. The validator
 * carries state from row to row, so an early change can be refused much later. Further tests
 * compare rows with WAV bytes, cancel during block reads and call the value and header functions
 * directly.
 */
#include "evidence/AudioObservationJournal.h"

#include "AudioJournalBuilder.h"

#include <QBuffer>
#include <QJsonArray>
#include <QTest>

#include <functional>

using Build = std::function<void(AudioJournalBuilder &)>;
// Lets QTest keep a Build in a table column and fetch it again. The macro has to stand at global
// scope, so Build is declared outside the unnamed namespace below.
Q_DECLARE_METATYPE(Build)

namespace {

// Rows of the standard recording (3 buffers, 400 drained bytes):
// 0 header, 1-4 open/start, 5-7 buffers, 8 stop, 9 reset, 10 drained buffer, 11 release, 12 closed.
void standard(AudioJournalBuilder &b)
{
    // Gives 3 * 64000 + 400 = 192400 bytes of PCM, or 192444 with the 44-byte WAV header. The
    // tables address rows by fixed index, so another buffer count would shift the expected row
    // numbers.
    b.standardRecording(3, 400);
}

// Returns a function that builds the standard recording first and changes one row afterwards. The
// closed row is already written by then, so its totals still describe the unchanged recording. A
// change that is legal in its own row can therefore be refused at row 12, as in "totals hide a
// failed return".
Build edit(int row, std::function<void(QJsonObject &)> change)
{
    // Captures by value, because the function runs from the test table after edit() has returned.
    return [=](AudioJournalBuilder &b) {
        standard(b);
        QJsonObject r = b.rows[row];
        change(r);
        b.rows[row] = r;
    };
}

// Also takes three parts: binding("source_clock.clock", x) arrives as "binding.source_clock.clock"
// and splits into binding, source_clock and clock. The rest of the row keeps its builder values,
// so a table line tests one deviation.
Build editAt(int row, const QString &path, const QJsonValue &value)
{
    // path "a" or "a.b": sets a member, or a member of a nested object; Undefined removes it.
    return edit(row, [=](QJsonObject &r) {
        const QStringList parts = path.split(QLatin1Char('.'));
        if (parts.size() == 1) {
            if (value.isUndefined())
                r.remove(parts[0]);
            else
                r[parts[0]] = value;
            return;
        }
        // toObject() returns a copy, so a change reaches the row only through the assignments
        // back, innermost first: deepest into inner, then inner into the row. Without the last one
        // the row would stay as built.
        QJsonObject inner = r[parts[0]].toObject();
        if (parts.size() == 2) {
            if (value.isUndefined())
                inner.remove(parts[1]);
            else
                inner[parts[1]] = value;
        } else {
            QJsonObject deepest = inner[parts[1]].toObject();
            deepest[parts[2]] = value;
            inner[parts[1]] = deepest;
        }
        r[parts[0]] = inner;
    });
}

// The binding is part of the header, so a journal spoiled here is refused at index 0, before a
// lifecycle or buffer row is seen.
Build binding(const QString &key, const QJsonValue &value)
{
    return editAt(0, QStringLiteral("binding.") + key, value);
}

// Leaves rows 0 to 4 in place, so tests that build on this expect their first buffer at row 5.
void openAndStart(AudioJournalBuilder &b)
{
    b.header();
    b.lifecycle("input_open_request");
    b.lifecycle("input_open_return");
    b.lifecycle("input_start_request");
    b.lifecycle("input_start_return");
}

// Runs every row; answers the index of the refused row and its code, or -1 when all pass.
int runRows(AudioJournalBuilder &b, QString *code, AudioObservationJournal::Validator *out = nullptr)
{
    // A fresh validator for each call, so a second call on the same builder replays from row 0.
    // retentionBound relies on that after adding one more row.
    AudioObservationJournal::Validator v;
    for (int i = 0; i < b.rows.size(); ++i) {
        try {
            // acceptRow reports a refusal by throwing. The loop ends there, so *code belongs to
            // the first refused row; it is left untouched when the whole journal passes.
            v.acceptRow(b.rows[i]);
        } catch (const AudioObservationJournal::Error &e) {
            *code = e.code();
            return i;
        }
    }
    // The validator is handed out only after full acceptance. On a refusal the caller's object
    // keeps the state it had.
    if (out)
        *out = v;
    return -1;
}

}

// The refusal table names both row and code, because the code shows which check answered first.
// Several entries change a second member as well, to get past an earlier check and reach the one
// they are about.
class tst_AudioObservationJournal : public QObject
{
    Q_OBJECT

private slots:
    void standardRecordingIsAccepted()
    {
        AudioJournalBuilder b;
        standard(b);
        QString code;
        AudioObservationJournal::Validator v;
        QCOMPARE(runRows(b, &code, &v), -1);
        QVERIFY(v.isClosed());
        // Rows are numbered from 0, so the thirteen accepted rows 0 to 12 leave 13 as the next
        // index.
        QCOMPARE(v.nextRowIndex(), std::uint64_t(13));
        const QJsonObject s = v.summary();
        QCOMPARE(s.size(), 6);
        // Three polled buffers and the one drained after the reset. The seven lifecycle rows are 1
        // to 4, 8, 9 and 11; the header and the closed row count in neither number.
        QCOMPARE(s.value("buffer_rows").toInt(), 4);
        QCOMPARE(s.value("lifecycle_rows").toInt(), 7);
        // 192400 bytes. The acknowledged count is equal because no write failed, and for the same
        // reason nothing is retained.
        QCOMPARE(s.value("data_bytes").toInt(), 3 * 64000 + 400);
        QCOMPARE(s.value("acknowledged_data_bytes").toInt(), 3 * 64000 + 400);
        QCOMPARE(s.value("retained_bytes").toInt(), 0);
        QCOMPARE(s.value("observations_ok").toBool(), true);
        QVERIFY(AudioObservationJournal::jsonEquals(v.binding(), b.binding));
        QVERIFY(AudioObservationJournal::jsonEquals(v.finalState(), b.finalState(true)));
        // A copy carries the whole state: a closed copy refuses further rows as well.
        AudioObservationJournal::Validator copy = v;
        QVERIFY(copy.isClosed());
    }

    // build makes the journal, row is the index where the replay must stop, and code is the
    // refusal expected there. The rows before that index must pass, so an entry also proves that
    // its lead-in is accepted.
    void refusedRows_data()
    {
        QTest::addColumn<Build>("build");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("code");

        auto add = [](const char *name, Build build, int row, const char *code) {
            QTest::newRow(name) << build << row << QString::fromLatin1(code);
        };
        // Order and kinds
        add("row index skips one", editAt(5, "row_index", 6), 5, "audio_journal_row_order");
        // The text has the right value but the wrong JSON type, so it fails in the integer reader
        // and not in the order check.
        add("row index as text", editAt(5, "row_index", "5"), 5, "audio_journal_integer");
        // Rows 0 to 12 pass, which makes the added lifecycle row number 13. It is refused for its
        // place, since nothing may follow the closed row.
        add("row after the closed row", [](AudioJournalBuilder &b) { standard(b); b.lifecycle("stop_request"); }, 13, "audio_journal_row_order");
        add("first row a lifecycle row", [](AudioJournalBuilder &b) { b.lifecycle("input_open_request"); }, 0, "audio_journal_header");
        // The second header gets row_index 1, the index due next. Otherwise the order check could
        // answer first and the repeated kind would not be tested.
        add("second header", [](AudioJournalBuilder &b) { b.header(); b.header(); b.rows[1]["row_index"] = 1; }, 1, "audio_journal_record_kind");
        add("unknown kind", editAt(5, "kind", "sample"), 5, "audio_journal_record_kind");
        // Header
        add("wrong journal contract", editAt(0, "contract", "native-audio-observation-journal-2"), 0, "audio_journal_header");
        add("claim flag true", editAt(0, "professional_ready", true), 0, "audio_journal_header");
        // Undefined removes the member. A missing claim flag is refused just like a true one: the
        // flag must be there and be false.
        add("claim flag missing", editAt(0, "authenticated", QJsonValue(QJsonValue::Undefined)), 0, "audio_journal_header");
        // An extra member in the header gives the header code, whereas one inside the binding
        // gives audio_journal_keys.
        add("extra header key", editAt(0, "note", "x"), 0, "audio_journal_header");
        add("timing claims sample time", editAt(0, "timing", "sample_time"), 0, "audio_journal_header");
        add("binding not an object", editAt(0, "binding", "x"), 0, "audio_journal_header");
        // Binding
        add("binding contract", binding("contract", "native-audio-observation-binding-2"), 0, "audio_journal_binding");
        add("extra binding key", binding("extra", 1), 0, "audio_journal_keys");
        // 0 passes the integer reader and is refused by a later check on the binding. 2147483648
        // in the next entry is one above the largest signed 32-bit value and already fails in the
        // reader, hence the two codes.
        add("session id 0", binding("session_id", 0), 0, "audio_journal_binding");
        add("session id too large", binding("session_id", 2147483648.0), 0, "audio_journal_integer");
        add("session id as text", binding("session_id", "42"), 0, "audio_journal_integer");
        // 64 characters is the right length, so this entry isolates the case rule. The next one
        // has lower-case letters but is one character short.
        add("session digest upper case", binding("session_digest", QString(64, QLatin1Char('A'))), 0, "audio_journal_binding");
        add("intent digest short", binding("intent_digest", QString(63, QLatin1Char('b'))), 0, "audio_journal_binding");
        add("generation 0", binding("controller_generation", "0"), 0, "audio_journal_decimal");
        add("generation leading zero", binding("controller_generation", "07"), 0, "audio_journal_decimal");
        add("generation as number", binding("controller_generation", 7), 0, "audio_journal_decimal");
        add("clock name", binding("source_clock.clock", "device_time"), 0, "audio_journal_source_clock");
        add("clock contract", binding("source_clock.contract", "native-source-clock-2"), 0, "audio_journal_source_clock");
        add("origin ticks 0", binding("source_clock.origin_ticks", "0"), 0, "audio_journal_decimal");
        // 2^63, one above the largest signed 64-bit value. The next two entries go on to 2^64 and
        // to 25 digits, where a plain 64-bit parse would overflow; they must still give the bound
        // code.
        add("origin ticks above signed range", binding("source_clock.origin_ticks", "9223372036854775808"), 0, "audio_journal_source_clock_bound");
        add("origin ticks above 64 bits", binding("source_clock.origin_ticks", "18446744073709551616"), 0, "audio_journal_source_clock_bound");
        add("frequency of 25 digits", binding("source_clock.frequency", "1000000000000000000000000"), 0, "audio_journal_source_clock_bound");
        // Without the leading zero this number would fit the signed range. Twenty digits alone do
        // not make a bound error; the faulty form is what gets reported.
        add("origin ticks of 20 digits with a leading zero", binding("source_clock.origin_ticks", "01234567890123456789"), 0, "audio_journal_decimal");
        add("frequency with sign", binding("source_clock.frequency", "+1000000000"), 0, "audio_journal_decimal");
        // The id must be in lower case, without braces, and not nil. Braces and upper case are
        // forms that a lenient UUID parser takes, so a successful parse would not be enough.
        add("clock id in braces", binding("source_clock.clock_id", "{3f2a9c4e-8b1d-4e7a-9c2f-0a1b2c3d4e5f}"), 0, "audio_journal_source_clock_id");
        add("clock id upper case", binding("source_clock.clock_id", "3F2A9C4E-8B1D-4E7A-9C2F-0A1B2C3D4E5F"), 0, "audio_journal_source_clock_id");
        add("nil clock id", binding("source_clock.clock_id", "00000000-0000-0000-0000-000000000000"), 0, "audio_journal_source_clock_id");
        // 32000 is a proper integer and fails against the format rules. Three channels, in the
        // next entry, already lies outside the range given to the integer reader, so the codes
        // differ.
        add("sample rate 32000", binding("pcm_format.sample_rate", 32000), 0, "audio_journal_pcm_format");
        add("three channels", binding("pcm_format.channels", 3), 0, "audio_journal_integer");
        add("block align wrong", binding("pcm_format.block_align", 2), 0, "audio_journal_pcm_format");
        add("8 bits", binding("pcm_format.bits_per_sample", 8), 0, "audio_journal_pcm_format");
        // Lifecycle
        add("event twice", editAt(9, "event", "stop_request"), 9, "audio_journal_lifecycle_order");
        add("unknown event", editAt(1, "event", "input_open"), 1, "audio_journal_lifecycle_order");
        // Row 3 is the start request of the standard recording. Turned into a return, it has no
        // request before it.
        add("start return without start request", editAt(3, "event", "input_start_return"), 3, "audio_journal_lifecycle_pair");
        add("stop before open", [](AudioJournalBuilder &b) { b.header(); b.lifecycle("stop_request"); }, 1, "audio_journal_lifecycle_missing_open");
        // reset_return answers stop_request, so the pair code is expected although the event is
        // known and has not occurred before.
        add("reset without stop", [](AudioJournalBuilder &b) { b.header(); b.lifecycle("input_open_request"); b.lifecycle("reset_return"); }, 2, "audio_journal_lifecycle_pair");
        // The result rule works both ways: a request may not claim success, and a return may not
        // leave it null.
        add("request with a result", editAt(1, "success", true), 1, "audio_journal_lifecycle_result");
        add("return without a result", editAt(2, "success", QJsonValue(QJsonValue::Null)), 2, "audio_journal_lifecycle_result");
        add("lifecycle extra key", editAt(2, "note", 1), 2, "audio_journal_keys");
        // Clock
        add("clock status case", editAt(2, "clock_status", "Observed"), 2, "audio_journal_clock_status");
        // Row 5 has a later reading than 6000. Equal readings would be allowed, as "equal observed
        // ticks" shows among the accepted journals.
        add("observed below previous", editAt(6, "qpc_ticks", "6000"), 6, "audio_journal_clock_order");
        // Row 1 is the first row with a reading, so no earlier one can set the lower limit. It
        // comes from origin_ticks in the binding.
        add("observed below origin", editAt(1, "qpc_ticks", "4999"), 1, "audio_journal_clock_order");
        add("observed with plus sign", editAt(2, "qpc_ticks", "+7000"), 2, "audio_journal_signed_decimal");
        add("observed ticks missing", editAt(2, "qpc_ticks", QJsonValue(QJsonValue::Null)), 2, "audio_journal_signed_decimal");
        // The two statuses part at 0: regressed with "0" and nonpositive with "5" are refused,
        // while regressed with "1" is accepted further down.
        add("regressed at 0", edit(2, [](QJsonObject &r) { r["clock_status"] = "regressed"; r["qpc_ticks"] = "0"; }), 2, "audio_journal_regressed_ticks");
        add("nonpositive above 0", edit(2, [](QJsonObject &r) { r["clock_status"] = "nonpositive"; r["qpc_ticks"] = "5"; }), 2, "audio_journal_nonpositive_ticks");
        // Only the status is changed, so the row keeps its tick text. A failed reading must have
        // null ticks.
        add("failed with ticks", editAt(2, "clock_status", "failed"), 2, "audio_journal_unavailable_ticks");
        // Buffers
        add("ordinal valid as text", editAt(5, "ordinal_valid", "true"), 5, "audio_journal_observation_bool");
        add("count valid missing type", editAt(5, "count_valid", 1), 5, "audio_journal_observation_bool");
        // Ordinals start at 1 and the slot is (ordinal - 1) modulo 10, so ordinal 2 belongs to
        // slot 1. Moving both together satisfies the slot rule and leaves the order to be refused.
        add("first ordinal 2", edit(5, [](QJsonObject &r) { r["ordinal"] = "2"; r["ring_slot"] = 1; }), 5, "audio_journal_buffer_order");
        add("ordinal leading zero", editAt(5, "ordinal", "01"), 5, "audio_journal_decimal");
        // 3 is a possible slot but not the one for ordinal 1. The 10 in the next entry lies
        // outside 0 to 9 and is stopped by the integer reader.
        add("ring slot wrong", editAt(5, "ring_slot", 3), 5, "audio_journal_ring_slot");
        add("ring slot 10", editAt(5, "ring_slot", 10), 5, "audio_journal_integer");
        // An ordinal marked as not valid must be "0", and this row still carries its real number.
        add("invalid ordinal not 0", editAt(5, "ordinal_valid", false), 5, "audio_journal_invalid_ordinal");
        add("capacity wrong", editAt(5, "capacity_bytes", 63996), 5, "audio_journal_capacity");
        add("count validity wrong", editAt(5, "count_valid", false), 5, "audio_journal_count_validity");
        add("phase unknown", editAt(5, "phase", "normal"), 5, "audio_journal_phase");
        // Row 10 comes after reset_return. requeue is changed along with the phase, so that the
        // requeue rule gives no other reason to refuse the row.
        add("normal poll after stop", edit(10, [](QJsonObject &r) { r["phase"] = "normal_poll"; r["requeue"] = "requeued"; }), 10, "audio_journal_normal_poll_order");
        add("normal poll before start return", [](AudioJournalBuilder &b) {
            b.header(); b.lifecycle("input_open_request"); b.lifecycle("input_open_return"); b.lifecycle("input_start_request");
            b.admitted(b.block(1, 64));
        }, 4, "audio_journal_normal_poll_order");
        add("drain before reset", edit(5, [](QJsonObject &r) { r["phase"] = "post_reset_drain"; r["requeue"] = "not_required_post_reset"; }), 5, "audio_journal_drain_order");
        add("buffer after release", [](AudioJournalBuilder &b) {
            // The header is row 0, open and start are 1 to 4, stop is 5, reset 6 and release 7, so
            // the late buffer is row 8.
            openAndStart(b); b.lifecycle("stop_request"); b.lifecycle("reset_return"); b.lifecycle("input_release_return");
            b.admitted(b.block(1, 64), true);
        }, 8, "audio_journal_buffer_after_release");
        add("disposition unknown", editAt(5, "copy_disposition", "partial"), 5, "audio_journal_disposition");
        add("requeue unknown", editAt(5, "requeue", "maybe"), 5, "audio_journal_disposition");
        // 3 bytes of 16-bit PCM are no whole number of frames, so count_valid is set to false to
        // agree with that. The row then passes the validity check and is refused because it still
        // says the block was copied.
        add("invalid count copied", edit(5, [](QJsonObject &r) { r["actual_bytes"] = 3; r["count_valid"] = false; }), 5, "audio_journal_invalid_count_copied");
        add("empty with bytes", editAt(5, "copy_disposition", "empty"), 5, "audio_journal_empty_copy");
        add("copied without bytes", [](AudioJournalBuilder &b) { openAndStart(b); b.emptyBuffer(); b.rows[5]["copy_disposition"] = "copied"; }, 5, "audio_journal_copied_count");
        add("requeued during drain", editAt(10, "requeue", "requeued"), 10, "audio_journal_requeue");
        add("requeue failed during drain", editAt(10, "requeue", "failed"), 10, "audio_journal_requeue");
        add("not required before reset", editAt(5, "requeue", "not_required_post_reset"), 5, "audio_journal_requeue");
        // With null ticks the clock part is valid by itself. The combination is refused: a buffer
        // may not be marked requeued when its clock reading failed.
        add("requeued with clock failed", edit(5, [](QJsonObject &r) { r["clock_status"] = "failed"; r["qpc_ticks"] = QJsonValue(QJsonValue::Null); }), 5, "audio_journal_requeue");
        // not_attempted is a known value, so it passes the disposition check. A buffer without a
        // problem must still report an outcome: requeued or failed before the reset,
        // not_required_post_reset after it.
        add("clean buffer not given back", editAt(5, "requeue", "not_attempted"), 5, "audio_journal_missing_requeue_disposition");
        add("drained buffer not marked", editAt(10, "requeue", "not_attempted"), 10, "audio_journal_missing_requeue_disposition");
        add("admission not an object", editAt(5, "admission", "admitted"), 5, "audio_journal_admission");
        add("admission extra key", editAt(5, "admission.note", 1), 5, "audio_journal_keys");
        // 2^30 + 1, one byte above 1 GiB.
        add("admission count too large", editAt(5, "admission.data_bytes_after", 1073741825.0), 5, "audio_journal_integer");
        // Admissions form a chain: the "before" counts of row 6 must repeat the "after" counts of
        // row 5, which are 64000. Both 4 here and 63996 in the next entry break that link.
        add("data prefix wrong", editAt(6, "admission.data_bytes_before", 4), 6, "audio_journal_admission_prefix");
        add("acknowledged prefix wrong", editAt(6, "admission.acknowledged_bytes_before", 63996), 6, "audio_journal_admission_prefix");
        add("block digest upper case", editAt(5, "admission.copied_block_sha256", QString(64, QLatin1Char('A'))), 5, "audio_journal_block_digest");
        add("block digest missing", editAt(5, "admission.copied_block_sha256", QJsonValue(QJsonValue::Null)), 5, "audio_journal_block_digest");
        // The block has 64000 bytes, but the count would grow by 63996.
        add("admitted growth differs", editAt(5, "admission.data_bytes_after", 63996), 5, "audio_journal_admitted_range");
        add("byte range wrong", editAt(5, "complete_byte_range", QJsonArray{0, 63996}), 5, "audio_journal_range");
        // This range counts frames, not bytes. 64000 is the right end for the byte range and the
        // wrong one here.
        add("frame range wrong", editAt(5, "complete_frame_range", QJsonArray{0, 64000}), 5, "audio_journal_range");
        add("range missing", editAt(5, "complete_byte_range", QJsonValue(QJsonValue::Null)), 5, "audio_journal_range");
        // Even the empty range [0, 0] is refused: a buffer that added nothing must not state a
        // range.
        add("range on an empty buffer", [](AudioJournalBuilder &b) { openAndStart(b); b.emptyBuffer(); b.rows[5]["complete_byte_range"] = QJsonArray{0, 0}; }, 5, "audio_journal_nonadmitted_range");
        add("not admitted but data grew", editAt(5, "admission.status", "empty"), 5, "audio_journal_nonadmitted_range");
        add("empty admission acknowledged", [](AudioJournalBuilder &b) {
            openAndStart(b); b.emptyBuffer();
            QJsonObject a = b.rows[5]["admission"].toObject(); a["acknowledged_bytes_after"] = 2; b.rows[5]["admission"] = a;
        }, 5, "audio_journal_empty_admission");
        // The builder makes a row with a copied block and only its status is relabelled, so the
        // copy contradicts not_attempted.
        add("not attempted but copied", [](AudioJournalBuilder &b) {
            openAndStart(b); b.failedAdmission("write_failed", b.block(1, 64));
            QJsonObject a = b.rows[5]["admission"].toObject(); a["status"] = "not_attempted"; b.rows[5]["admission"] = a;
        }, 5, "audio_journal_not_attempted");
        add("admission status unknown", [](AudioJournalBuilder &b) { openAndStart(b); b.failedAdmission("lost", b.block(1, 64)); }, 5, "audio_journal_admission_status");
        // The last argument is the number of acknowledged bytes. write_failed allows none;
        // partial_write needs more than 0 and at most the block size. For a 64-byte block, 0 and
        // 66 are refused below, while 64 is accepted in acceptedJournals_data.
        add("write failed but acknowledged", [](AudioJournalBuilder &b) { openAndStart(b); b.failedAdmission("write_failed", b.block(1, 64), 2); }, 5, "audio_journal_failed_admission");
        add("partial write of nothing", [](AudioJournalBuilder &b) { openAndStart(b); b.failedAdmission("partial_write", b.block(1, 64), 0); }, 5, "audio_journal_failed_admission");
        add("partial write beyond the block", [](AudioJournalBuilder &b) { openAndStart(b); b.failedAdmission("partial_write", b.block(1, 64), 66); }, 5, "audio_journal_failed_admission");
        // After write_failed or partial_write a later block may not be admitted.
        // retained_after_error alone does not bar that, as "retained then admitted" shows.
        add("admitted after write failed", [](AudioJournalBuilder &b) { openAndStart(b); b.failedAdmission("write_failed", b.block(1, 64)); b.admitted(b.block(2, 64)); }, 6, "audio_journal_admitted_range");
        add("admitted after partial write", [](AudioJournalBuilder &b) { openAndStart(b); b.failedAdmission("partial_write", b.block(1, 64), 8); b.admitted(b.block(2, 64)); }, 6, "audio_journal_admitted_range");
        // Closed row
        add("totals differ", editAt(12, "totals.buffer_rows", 5), 12, "audio_journal_closed_totals");
        add("totals claim clean after a problem", [](AudioJournalBuilder &b) {
            standard(b); b.rows[2]["success"] = false;
            // The closed row is rebuilt without a claim of success and observations_ok is then
            // forced to true, so the contradiction with the failed return in row 2 lies in the
            // totals.
            b.rows.removeLast(); b.closed(false); QJsonObject t = b.rows[12]["totals"].toObject(); t["observations_ok"] = true; b.rows[12]["totals"] = t;
        }, 12, "audio_journal_closed_totals");
        add("final state not an object", editAt(12, "pcm_final_state", true), 12, "audio_journal_closed_totals");
        add("final flag as text", editAt(12, "pcm_final_state.flushed", "true"), 12, "audio_journal_final_bool");
        add("final state extra key", editAt(12, "pcm_final_state.error", ""), 12, "audio_journal_keys");
        add("not finalized", editAt(12, "pcm_final_state.finalized", false), 12, "audio_journal_final_counts");
        add("frames wrong", editAt(12, "pcm_final_state.frames", 1), 12, "audio_journal_final_counts");
        add("retained wrong", editAt(12, "pcm_final_state.retained_bytes", 4), 12, "audio_journal_final_counts");
        add("data bytes wrong", editAt(12, "pcm_final_state.data_bytes", 4), 12, "audio_journal_final_counts");
        add("file bytes too large", editAt(12, "pcm_final_state.file_bytes", 1073741871.0), 12, "audio_journal_integer");
        // A failed return is legal in row 2. The conflict appears at row 12, whose totals were
        // written before the edit and still report no problem.
        add("totals hide a failed return", edit(2, [](QJsonObject &r) { r["success"] = false; }), 12, "audio_journal_closed_totals");
        add("success with a failed return", [](AudioJournalBuilder &b) {
            standard(b); b.rows[2]["success"] = false;
            // The totals are corrected to match the failed return. The totals check then passes,
            // and the claim of success itself is refused.
            QJsonObject t = b.rows[12]["totals"].toObject(); t["observations_ok"] = false; b.rows[12]["totals"] = t;
        }, 12, "audio_journal_unqualified_success");
        add("success though not flushed", editAt(12, "pcm_final_state.flushed", false), 12, "audio_journal_unqualified_success");
        // 192400 bytes of PCM and the 44-byte header make 192444; one byte more rules out success.
        add("success with wrong file size", editAt(12, "pcm_final_state.file_bytes", 192445), 12, "audio_journal_unqualified_success");
        add("success after a failed requeue", [](AudioJournalBuilder &b) {
            // Rows 0 to 4 open and start, 5 is the buffer, 6 to 8 are stop, reset and release, and
            // 9 is the closed row. The failed requeue is accepted at row 5 and counts against
            // success only at the end.
            openAndStart(b); b.admitted(b.block(1, 64000)); b.rows[5]["requeue"] = "failed";
            b.lifecycle("stop_request"); b.lifecycle("reset_return"); b.lifecycle("input_release_return");
            b.closed(true); QJsonObject t = b.rows[9]["totals"].toObject(); t["observations_ok"] = false; b.rows[9]["totals"] = t;
        }, 9, "audio_journal_unqualified_success");
        add("success without any PCM", [](AudioJournalBuilder &b) {
            openAndStart(b); b.lifecycle("stop_request"); b.lifecycle("reset_return"); b.lifecycle("input_release_return"); b.closed(true);
        }, 8, "audio_journal_unqualified_success");
        // A release without a reset is accepted as a row. Claiming success is what demands the
        // reset return, so the refusal comes at the closed row.
        add("success without reset return", [](AudioJournalBuilder &b) {
            openAndStart(b); b.admitted(b.block(1, 64000)); b.lifecycle("stop_request"); b.lifecycle("input_release_return"); b.closed(true);
        }, 8, "audio_journal_success_missing_boundary");
    }

    void refusedRows()
    {
        QFETCH(Build, build);
        QFETCH(int, row);
        QFETCH(QString, code);
        AudioJournalBuilder b;
        build(b);
        QString actual;
        // -1 would mean that the journal was accepted, so a rule that no longer applies shows up
        // here, before the codes are compared.
        QCOMPARE(runRows(b, &actual), row);
        QCOMPARE(actual, code);
    }

    void acceptedJournals_data()
    {
        QTest::addColumn<Build>("build");
        QTest::addColumn<bool>("observationsOk");
        QTest::addColumn<qint64>("retained");

        // Build(...) and qint64(...) are spelled out because the streamed type must match the
        // column type exactly. A bare lambda or an int 0 would not.
        QTest::newRow("standard") << Build(standard) << true << qint64(0);
        QTest::newRow("equal observed ticks") << Build([](AudioJournalBuilder &b) {
            standard(b); b.rows[6]["qpc_ticks"] = b.rows[5]["qpc_ticks"];
        }) << true << qint64(0);
        // The eleventh buffer has slot (11 - 1) modulo 10 = 0, the same as the first.
        QTest::newRow("eleven buffers wrap to slot 0") << Build([](AudioJournalBuilder &b) { b.standardRecording(11, 0); }) << true << qint64(0);
        QTest::newRow("open failed then released") << Build([](AudioJournalBuilder &b) {
            b.header(); b.lifecycle("input_open_request"); b.lifecycle("input_open_return", false);
            b.lifecycle("input_release_return"); b.closed(false);
        }) << false << qint64(0);
        QTest::newRow("write failed then retained") << Build([](AudioJournalBuilder &b) {
            // Block 1 is admitted and not retained. The 64 bytes of the failed write and the 128
            // bytes after it make 192.
            openAndStart(b); b.admitted(b.block(1, 64)); b.failedAdmission("write_failed", b.block(2, 64));
            b.failedAdmission("retained_after_error", b.block(3, 128)); b.closed(false);
        }) << false << qint64(192);
        QTest::newRow("retained then admitted") << Build([](AudioJournalBuilder &b) {
            openAndStart(b); b.failedAdmission("retained_after_error", b.block(1, 64)); b.admitted(b.block(2, 64)); b.closed(false);
        }) << false << qint64(64);
        QTest::newRow("partial write of the whole block") << Build([](AudioJournalBuilder &b) {
            // The block counts as retained although its 64 bytes were acknowledged in full.
            openAndStart(b); b.failedAdmission("partial_write", b.block(1, 64), 64); b.closed(false);
        }) << false << qint64(64);
        QTest::newRow("unassigned ordinal") << Build([](AudioJournalBuilder &b) {
            openAndStart(b); b.admitted(b.block(1, 64));
            // Without a valid ordinal the slot is not tied to it, so 7 is accepted. The next
            // buffer gets ordinal 1 and slot 0: an unassigned buffer uses up no number.
            b.rows[5]["ordinal_valid"] = false; b.rows[5]["ordinal"] = "0"; b.rows[5]["ring_slot"] = 7; b.rows[5]["requeue"] = "not_attempted";
            b.rows[5]["clock_status"] = "not_observed"; b.rows[5]["qpc_ticks"] = QJsonValue(QJsonValue::Null);
            b.admitted(b.block(2, 64)); b.rows[6]["ordinal"] = "1"; b.rows[6]["ring_slot"] = 0;
            b.closed(false); QJsonObject t = b.rows[7]["totals"].toObject(); t["observations_ok"] = false; b.rows[7]["totals"] = t;
        }) << false << qint64(0);
        QTest::newRow("regressed and unavailable readings") << Build([](AudioJournalBuilder &b) {
            standard(b); b.rows[8]["clock_status"] = "regressed"; b.rows[8]["qpc_ticks"] = "1";
            b.rows[9]["clock_status"] = "not_observed"; b.rows[9]["qpc_ticks"] = QJsonValue(QJsonValue::Null);
            b.rows.removeLast(); b.closed(false);
            // The readings were changed after the builder had made the rows, so observations_ok is
            // set by hand to agree with them.
            QJsonObject t = b.rows[12]["totals"].toObject(); t["observations_ok"] = false; b.rows[12]["totals"] = t;
        }) << false << qint64(0);
        QTest::newRow("events skipped") << Build([](AudioJournalBuilder &b) {
            // A request without its return is accepted and leaves observationsOk true. The pairing
            // rule asks for a request before a return, not the reverse.
            b.header(); b.lifecycle("input_open_request"); b.lifecycle("input_release_return"); b.closed(false);
        }) << true << qint64(0);
    }

    // Acceptance and observationsOk are separate results. A journal that records a failed open or
    // write is well formed and closes normally, yet its observations are not ok.
    void acceptedJournals()
    {
        QFETCH(Build, build);
        QFETCH(bool, observationsOk);
        QFETCH(qint64, retained);
        AudioJournalBuilder b;
        build(b);
        QString code;
        AudioObservationJournal::Validator v;
        QCOMPARE(runRows(b, &code, &v), -1);
        QVERIFY(v.isClosed());
        QCOMPARE(v.observationsOk(), observationsOk);
        QCOMPARE(v.retainedBytes(), retained);
    }

    void retentionBound()
    {
        // 16,777 blocks of 64,000 bytes and one of 13,824 retain exactly 1 GiB; four bytes more fail.
        AudioJournalBuilder b;
        openAndStart(b);
        const QByteArray full = b.block(1, 64000);
        b.failedAdmission("write_failed", full);
        // Starts at 1 because the write_failed block is the first of the 16777. 16777 * 64000 =
        // 1073728000, and the 13824 bytes added next make 1073741824.
        for (int i = 1; i < 16777; ++i)
            b.failedAdmission("retained_after_error", full);
        b.failedAdmission("retained_after_error", b.block(2, 13824));
        QString code;
        AudioObservationJournal::Validator v;
        QCOMPARE(runRows(b, &code, &v), -1);
        QCOMPARE(v.retainedBytes(), qint64(1073741824));
        b.failedAdmission("retained_after_error", b.block(3, 4));
        // The replay begins again at row 0, and the refusal must come at the row just added, not
        // earlier.
        QCOMPARE(runRows(b, &code), b.rows.size() - 1);
        QCOMPARE(code, QStringLiteral("audio_journal_retention_bound"));
    }

    void failedRowLeavesCopyUsable()
    {
        // The writer's pattern: a failing row on a copy leaves the original unchanged.
        AudioJournalBuilder b;
        standard(b);
        AudioObservationJournal::Validator v;
        // Rows 0 to 8, up to and including stop_request. The altered row 9 then offers that event
        // a second time, which the lifecycle order refuses.
        for (int i = 0; i < 9; ++i)
            v.acceptRow(b.rows[i]);
        AudioObservationJournal::Validator copy = v;
        QJsonObject bad = b.rows[9];
        bad["event"] = "stop_request";
        QVERIFY_EXCEPTION_THROWN(copy.acceptRow(bad), AudioObservationJournal::Error);
        // The original goes on from row 9 as if the failed attempt had not happened. This holds
        // only while a copy shares no changeable state with its source.
        for (int i = 9; i < b.rows.size(); ++i)
            v.acceptRow(b.rows[i]);
        QVERIFY(v.isClosed());
    }

    void wavBlocksAreCompared_data()
    {
        QTest::addColumn<int>("damageAt");
        QTest::addColumn<int>("wavSize");
        QTest::addColumn<QString>("code");
        QTest::newRow("intact") << -1 << 0 << QString();
        // 44 header bytes, one block of 64000 and 10 more: the byte lies in the second block, so
        // the first one must still match.
        QTest::newRow("byte changed in second block") << 44 + 64000 + 10 << 0 << QStringLiteral("audio_journal_wav_block_digest");
        // 100000 PCM bytes hold the first block and 36000 bytes of the second, so the read falls
        // short before a digest can be compared.
        QTest::newRow("file cut inside a block") << -1 << 44 + 100000 << QStringLiteral("audio_journal_wav_block_read");
    }

    void wavBlocksAreCompared()
    {
        QFETCH(int, damageAt);
        QFETCH(int, wavSize);
        QFETCH(QString, code);
        AudioJournalBuilder b;
        standard(b);
        QByteArray wavBytes = b.wavBytes();
        if (damageAt >= 0)
            wavBytes[damageAt] = char(wavBytes[damageAt] ^ 0x55);
        if (wavSize > 0)
            wavBytes.truncate(wavSize);
        // QBuffer works on wavBytes itself. The damage has to be finished before the buffer is
        // opened, and the array has to outlive it.
        QBuffer wav(&wavBytes);
        QVERIFY(wav.open(QIODevice::ReadOnly));
        AudioObservationJournal::Validator v;
        QString actual;
        try {
            // Given a device, acceptRow checks the block digests against the WAV while the rows
            // come in. runRows passes no device, so the loop is written out here.
            for (const QJsonObject &r : b.rows)
                v.acceptRow(r, &wav);
        } catch (const AudioObservationJournal::Error &e) {
            actual = e.code();
        }
        QCOMPARE(actual, code);
    }

    void cancelWhileReadingBlocks_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("code");
        QTest::newRow("answers true") << false << QStringLiteral("audio_journal_cancelled");
        QTest::newRow("throws") << true << QStringLiteral("audio_journal_cancel_callback");
    }

    void cancelWhileReadingBlocks()
    {
        QFETCH(bool, throws);
        QFETCH(QString, code);
        AudioJournalBuilder b;
        standard(b);
        QByteArray wavBytes = b.wavBytes();
        QBuffer wav(&wavBytes);
        QVERIFY(wav.open(QIODevice::ReadOnly));
        int calls = 0;
        const AudioObservationJournal::CancelCheck cancel = [&]() -> bool {
            // The first two calls let the work go on; the third one cancels or throws.
            if (++calls < 3)
                return false;
            // The exception must not reach the caller as it is. It has to come out as an Error
            // whose code differs from that of an ordinary cancel.
            if (throws)
                throw std::runtime_error("callback failed");
            return true;
        };
        AudioObservationJournal::Validator v;
        QString actual;
        try {
            for (const QJsonObject &r : b.rows)
                v.acceptRow(r, &wav, cancel);
        } catch (const AudioObservationJournal::Error &e) {
            actual = e.code();
        }
        QCOMPARE(actual, code);
        // After the cancel or the throw the callback is not asked again.
        QCOMPARE(calls, 3);
    }

    void valueReaders()
    {
        const QJsonObject o{{"a", 4294967295.0}, {"b", 1.5}, {"c", -1}, {"d", "5"}};
        // The limit is inclusive: 4294967295 passes with itself as the maximum and is refused
        // below with 4294967294.
        QCOMPARE(readAudioJournalInteger(o, "a", 4294967295LL), 4294967295LL);
        for (const char *key : {"b", "c", "d", "missing"})
            QVERIFY_EXCEPTION_THROWN(readAudioJournalInteger(o, key, 10), AudioObservationJournal::Error);
        QVERIFY_EXCEPTION_THROWN(readAudioJournalInteger(o, "a", 4294967294LL), AudioObservationJournal::Error);
        // The flag asks for a number above 0: "0" is accepted with false and refused with true.
        // The value here is 2^64 - 1, the largest unsigned 64-bit number, and one more is refused
        // in the list below.
        QCOMPARE(readAudioJournalDecimal(QJsonValue("18446744073709551615"), true), std::uint64_t(18446744073709551615ULL));
        QCOMPARE(readAudioJournalDecimal(QJsonValue("0"), false), std::uint64_t(0));
        for (const char *bad : {"0", "00", "18446744073709551616", " 1", "1 ", "-1", ""}) {
            try {
                readAudioJournalDecimal(QJsonValue(bad), true);
                // Reached only when no exception came, so the failure message names the text that
                // was accepted.
                QFAIL(bad);
            } catch (const AudioObservationJournal::Error &e) {
                QCOMPARE(e.code(), QStringLiteral("audio_journal_decimal"));
            }
        }
        // The magnitude 2^63 does not fit a positive qint64, so a reader that parsed the digits as
        // signed and negated afterwards would overflow here.
        QCOMPARE(readAudioJournalSignedDecimal(QJsonValue("-9223372036854775808")), std::numeric_limits<qint64>::min());
        QCOMPARE(readAudioJournalSignedDecimal(QJsonValue("0")), qint64(0));
        for (const char *bad : {"-0", "+1", "01", "9223372036854775808", "1e3"}) {
            try {
                readAudioJournalSignedDecimal(QJsonValue(bad));
                QFAIL(bad);
            } catch (const AudioObservationJournal::Error &e) {
                QCOMPARE(e.code(), QStringLiteral("audio_journal_signed_decimal"));
            }
        }
        QVERIFY_EXCEPTION_THROWN(readAudioJournalSignedDecimal(QJsonValue(5)), AudioObservationJournal::Error);
        const QJsonObject claims = unverifiedAudioClaims();
        QCOMPARE(claims.size(), 8);
        // Compares with QJsonValue(false) and not through toBool(), which also answers false for
        // values that are not bools.
        for (auto it = claims.constBegin(); it != claims.constEnd(); ++it)
            QCOMPARE(it.value(), QJsonValue(false));
    }

    void headerRebuild()
    {
        const QJsonObject binding = AudioJournalBuilder::makeBinding(1, 44100, "12");
        const QJsonObject header = validateAudioJournalHeader(binding);
        // Eight claim flags and the five members read below.
        QCOMPARE(header.size(), 13);
        QCOMPARE(header.value("contract").toString(), QStringLiteral("native-audio-observation-journal-1"));
        QCOMPARE(header.value("kind").toString(), QStringLiteral("header"));
        QCOMPARE(header.value("timing").toString(), QStringLiteral("host_buffer_observations_not_sample_time"));
        // The default -1 tells a missing row_index from a real 0.
        QCOMPARE(header.value("row_index").toInt(-1), 0);
        QCOMPARE(header.value("binding").toObject(), binding);
    }
};

// Makes a main() without a GUI application, so no display is needed. The moc file is included
// because a Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_AudioObservationJournal)
#include "tst_AudioObservationJournal.moc"
