/*
 * Runs the benchmarks listed in a Markdown table as child processes and judges both how they exit
 * and what they print. The table's rows supply the names, a hash in this code supplies the
 * arguments, and the build folder supplies the programs; one test checks that the three agree
 * before the runs rely on them. Each run gets its own temporary folders and a changed environment,
 * and its merged output goes through the same target check that a set of sample lines exercises
 * first. The runs share no state but the constant argument table, so rows can be split between
 * several processes.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Where a benchmark's synopsis takes a folder, the run gets one under its own temporary folder.
const QString kWork = QStringLiteral("{work}");

// Each benchmark of the page's table at its smallest size: what it measures is not looked at,
// only that it runs to its end, as a person trying its command line would see.
const QHash<QString, QStringList> &smallestRuns()
{
    // The hash is built on the first call and shared after that. An empty list means that the
    // program is started with no arguments, and kWork marks an argument that gets a real path just
    // before the start: bench_camera_record ends up with "<temporary folder>/work --rows 100". A
    // new row in the page's table needs an entry here, and an entry here needs a row there, or
    // tableAndRunsNameTheSameBenchmarks fails.
    static const QHash<QString, QStringList> runs = {
        {QStringLiteral("bench_atomic_analysis_save"), {QStringLiteral("1")}},
        {QStringLiteral("bench_audio_close"), {kWork, QStringLiteral("--rounds"), QStringLiteral("1"), QStringLiteral("--mib"), QStringLiteral("1")}},
        {QStringLiteral("bench_audio_review"), {kWork, QStringLiteral("--rounds"), QStringLiteral("1"), QStringLiteral("--mib"), QStringLiteral("1")}},
        {QStringLiteral("bench_audit_tab"), {QStringLiteral("1")}},
        {QStringLiteral("bench_camera_close"), {kWork, QStringLiteral("--rounds"), QStringLiteral("1"), QStringLiteral("--video-mib"), QStringLiteral("1")}},
        {QStringLiteral("bench_camera_frames"), {}},
        {QStringLiteral("bench_camera_inspection"), {kWork, QStringLiteral("--rounds"), QStringLiteral("1"), QStringLiteral("--seconds"), QStringLiteral("1")}},
        {QStringLiteral("bench_camera_record"), {kWork, QStringLiteral("--rows"), QStringLiteral("100")}},
        {QStringLiteral("bench_case_dossier_refresh"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_chart_channel"), {QStringLiteral("20000")}},
        {QStringLiteral("bench_chart_image_export"), {QStringLiteral("1")}},
        {QStringLiteral("bench_chart_redraw"), {QStringLiteral("1")}},
        {QStringLiteral("bench_database_backup"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_decoded_input"), {QStringLiteral("1"), kWork}},
        {QStringLiteral("bench_decoded_input_read"), {QStringLiteral("1")}},
        {QStringLiteral("bench_device_engine"), {QStringLiteral("1")}},
        {QStringLiteral("bench_exam_question_events"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_exam_review_summary"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_exam_workflow_state"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_examiner_guide"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_findings_tab"), {QStringLiteral("220"), QStringLiteral("1")}},
        {QStringLiteral("bench_graphical_evidence_report"), {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("512")}},
        {QStringLiteral("bench_handoff_backup"), {QStringLiteral("1")}},
        {QStringLiteral("bench_hid_read_wait"), {QStringLiteral("1")}},
        {QStringLiteral("bench_host_replay_open"), {QStringLiteral("1")}},
        {QStringLiteral("bench_hrv_beat"), {kWork, QStringLiteral("--hours"), QStringLiteral("1")}},
        {QStringLiteral("bench_identity_stores"), {QStringLiteral("1")}},
        {QStringLiteral("bench_import_fill"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_incident_page"), {QStringLiteral("1")}},
        {QStringLiteral("bench_indexed_evidence"), {QStringLiteral("1000")}},
        {QStringLiteral("bench_isolated_analysis_view"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_live_data_server"), {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_locked_sha256"), {kWork, QStringLiteral("--rounds"), QStringLiteral("1"), QStringLiteral("--mib"), QStringLiteral("4")}},
        {QStringLiteral("bench_machine_analytics"), {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_mark_writer"), {QStringLiteral("1")}},
        // Its folder keeps the recording for a later run: without one it goes with the rest.
        {QStringLiteral("bench_mp4_audit"), {QStringLiteral("--rounds"), QStringLiteral("1"), QStringLiteral("--seconds"), QStringLiteral("1")}},
        {QStringLiteral("bench_native_recovery"), {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_office_pages"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_office_worklist"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_opinion_binding"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_own_write_lock"), {QStringLiteral("2000"), QStringLiteral("4"), QStringLiteral("10"), QStringLiteral("2")}},
        {QStringLiteral("bench_post_exam_analytics"), {QStringLiteral("220"), QStringLiteral("1")}},
        {QStringLiteral("bench_prepared_finalize"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_prepared_read"), {QStringLiteral("1")}},
        {QStringLiteral("bench_prepared_review_open"), {QStringLiteral("1")}},
        {QStringLiteral("bench_pulse_detector"), {}},
        {QStringLiteral("bench_queue_pages"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_raw_packet_fill"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_recorded_audit"), {kWork, QStringLiteral("1000")}},
        {QStringLiteral("bench_recorded_report"), {kWork, QStringLiteral("32000")}},
        {QStringLiteral("bench_recording_analysis"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_recording_read"), {QStringLiteral("6")}},
        {QStringLiteral("bench_recording_writer"), {QStringLiteral("1"), kWork}},
        {QStringLiteral("bench_report_pdf"), {QStringLiteral("220"), QStringLiteral("1")}},
        {QStringLiteral("bench_review_queue_analytics"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_reviewed_attribution"), {QStringLiteral("1")}},
        {QStringLiteral("bench_room_media"), {kWork, QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--mib"), QStringLiteral("1")}},
        {QStringLiteral("bench_session_bundle"), {QStringLiteral("2"), QStringLiteral("1")}},
        {QStringLiteral("bench_session_journal"), {kWork, QStringLiteral("--seconds"), QStringLiteral("1")}},
        {QStringLiteral("bench_session_list"), {QStringLiteral("100"), QStringLiteral("1")}},
        {QStringLiteral("bench_sign_in_refusal"), {QStringLiteral("1")}},
        {QStringLiteral("bench_sqlite_read"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_startup_check"), {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_startup_raw_fill"), {QStringLiteral("2"), QStringLiteral("100"), QStringLiteral("1")}},
        {QStringLiteral("bench_store_sealed"), {QStringLiteral("1")}},
        {QStringLiteral("bench_strict_json"), {QStringLiteral("1")}},
        {QStringLiteral("bench_system_health_jobs"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_wav_writer"), {QStringLiteral("1")}},
        {QStringLiteral("bench_window_packet_path"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_window_tick"), {QStringLiteral("1")}},
        {QStringLiteral("bench_workflow_backup"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_workflow_shell"), {QStringLiteral("1"), QStringLiteral("1")}},
        {QStringLiteral("bench_workspace_load"), {QStringLiteral("1")}},
        {QStringLiteral("bench_workspace_open"), {QStringLiteral("1"), QStringLiteral("1")}},
    };
    return runs;
}

// The benchmarks named by the rows of the page's current table, in its order; empty when the
// page or the table cannot be read.
QStringList tabledBenchmarks(QString &problem)
{
    QFile page(QStringLiteral(KESTRILON_SOURCE_DIR "/docs/benchmarks.md"));
    if (!page.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("docs/benchmarks.md cannot be read");
        return {};
    }
    const QStringList lines = QString::fromUtf8(page.readAll()).split(QLatin1Char('\n'));
    // The whole line has to equal the heading, so a trailing space or a carriage return at its end
    // makes the section count as absent.
    const int start = lines.indexOf(QStringLiteral("## Current figures"));
    if (start < 0) {
        problem = QStringLiteral("docs/benchmarks.md has no \"## Current figures\" section");
        return {};
    }
    // A row counts when its first cell opens with a backtick and a bench_ name. The capture stops
    // at the first character that is not a word character, so arguments after the name are left
    // out. The table's header, its separator row and prose around it do not match and are passed
    // over.
    const QRegularExpression row(QStringLiteral("^\\|\\s*`(bench_\\w+)"));
    QStringList names;
    // The section ends at the next second-level heading, so tables further down the page are not
    // read. A "### " heading does not end it, because its third character is "#" and not a space.
    for (int i = start + 1; i < lines.size() && !lines.at(i).startsWith(QLatin1String("## ")); ++i) {
        const QRegularExpressionMatch match = row.match(lines.at(i));
        if (match.hasMatch())
            names << match.captured(1);
    }
    // On success the problem text is left untouched, so a caller passes in an empty string and
    // takes any text in it afterwards as the failure.
    if (names.isEmpty())
        problem = QStringLiteral("the current table of docs/benchmarks.md names no benchmark");
    return names;
}

// The lines of a benchmark's output whose targets are not said as the page promises: every target
// stands right after its own figure, "<figure>[ unit] (target <op> <bound>[ unit])", followed by
// " (target missed)" exactly when the printed figure misses it. A printed figure equal to its bound
// may say either (it was rounded to print).
QStringList unsaidTargets(const QString &output)
{
    // Captures 1 and 2 are the figure and its unit, 3 and 4 the first operator and bound, 5 and 6
    // the second pair of a range. Units are matched but not converted: 12.0 ms against 100 ms is
    // compared as 12.0 against 100, so a line has to print both in the same unit. The match may
    // end in ", " as well as ")", which lets a bound with a condition after it be judged too.
    static const QRegularExpression target(QStringLiteral(
        "(-?\\d[\\d,]*(?:\\.\\d+)?|-?inf|-?nan)\\s?(x|%(?: of (?:one|a) core)?|ms|s|us|MiB)? \\(target (<=|>=|<|>) "
        "(-?\\d[\\d,]*(?:\\.\\d+)?)\\s?(?:x|%|ms|s|us|MiB)?(?:, (<=|>=|<|>) (-?\\d[\\d,]*(?:\\.\\d+)?)\\s?(?:x|%|ms|s|us|MiB)?)?"
        "(?:\\)|, )"));
    // Counts the openings of targets in whatever wording, leaving out the "(target missed)"
    // remark, which is a verdict and not a target. Comparing this count with the number of judged
    // matches exposes targets that the stricter pattern passes over.
    static const QRegularExpression anyTarget(QStringLiteral("\\(targets?\\b(?! missed\\))"));
    // Comparisons with nan are false for all four operators, so a figure of nan misses its target
    // whatever the bound is, and the line has to say so.
    const auto holds = [](double figure, const QString &op, double bound) {
        return op == QLatin1String("<=")   ? figure <= bound
               : op == QLatin1String(">=") ? figure >= bound
               : op == QLatin1String("<")  ? figure < bound
                                           : figure > bound;
    };
    const auto number = [](const QString &text) { return QString(text).remove(QLatin1Char(',')).toDouble(); };
    QStringList unsaid;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        // Counts this line's targets that the strict pattern could read, for the comparison after
        // the loop.
        int judged = 0;
        auto it = target.globalMatch(line);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            ++judged;
            const double figure = number(match.captured(1));
            // A second bound after a comma makes a range: both must hold.
            const bool ranged = !match.captured(5).isEmpty();
            const bool met = holds(figure, match.captured(3), number(match.captured(4)))
                             && (!ranged || holds(figure, match.captured(5), number(match.captured(6))));
            const bool onBound = figure == number(match.captured(4)) || (ranged && figure == number(match.captured(6)));
            // The bound's own text runs to the target's closing parenthesis.
            const int close = line.indexOf(QLatin1Char(')'), match.capturedStart(3));
            // The remark has to follow the closing parenthesis directly, after one space. With two
            // targets on a line, a remark behind the second therefore does not count for the
            // first.
            const bool saidMissed = line.mid(close + 1).startsWith(QLatin1String(" (target missed)"));
            // Equal values mean a wrong line either way: met and yet called missed, or missed and
            // not called so. For "ratio 2.00 (target <= 1.5)" both are false, and the line is
            // reported.
            if (!onBound && met == saidMissed)
                unsaid << line;
        }
        // A target in any other form, or not right after a figure, cannot be judged.
        if (line.count(anyTarget) != judged)
            unsaid << line;
    }
    // A line can be added once for each wrong target and again for the count, and a benchmark may
    // print the same line repeatedly. One copy of each is enough in the failure message.
    unsaid.removeDuplicates();
    return unsaid;
}

// The check of the table and the runs both take the path from here, so they look at the same file.
QString benchmarkBinary(const QString &name)
{
    return QStringLiteral(KESTRILON_BINARY_DIR "/bench/") + name;
}

}

// Every command line of the benchmark page's current table runs to its end: each benchmark the
// table names is built and runs once at its smallest size with exit code 0, its folders under a
// temporary one, and says each target beside its figure, and each miss. Nothing is timed.
class tst_BenchmarkRuns : public QObject
{
    Q_OBJECT

private slots:
    // The rule the runs below hold every output to, on lines benchmarks printed.
    void targetsAreSaidBesideTheirFigures_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("said");
        QTest::newRow("met") << QStringLiteral("ratio 1.23 (target <= 3)") << true;
        QTest::newRow("missed and said") << QStringLiteral("ratio 3.55 (target <= 3) (target missed)") << true;
        // 2.00 <= 1.5 is false and nothing follows the parenthesis, so the miss goes unsaid.
        QTest::newRow("missed, not said") << QStringLiteral("best: createBackup 2.000 s, baseline 1.000 s, ratio 2.00 (target <= 1.5)") << false;
        QTest::newRow("met, said missed") << QStringLiteral("ratio 0.50x (target <= 2x) (target missed)") << false;
        QTest::newRow("beside another figure")
            << QStringLiteral("  path minus engine: 1.65 % of one core (target <= 2 % for the whole path)") << false;
        // The figure's unit may be the longer "% of one core" while the bound has a plain "%".
        // 2.06 is above 2, and the remark says so.
        QTest::newRow("share of a core") << QStringLiteral("CPU 0.6 s = 2.06 % of one core (target <= 2 %) (target missed)") << true;
        // No operator follows "(target", so the strict pattern finds nothing while the looser one
        // counts 1, and 0 against 1 makes the line wrong.
        QTest::newRow("a miss in words") << QStringLiteral("load ratio 2.50 (target at most 2; peak at most 256 MiB)") << false;
        // Each target is judged by itself: 12.0 is within 100, but 1071 is over 1000 without a
        // remark, and one wrong target is enough to report the line.
        QTest::newRow("two on a line, one missed")
            << QStringLiteral("worst GUI stall 12.0 ms (target <= 100 ms); longest 1071 ms (target <= 1000 ms)") << false;
        QTest::newRow("two on a line, both said")
            << QStringLiteral("worst GUI stall 120.0 ms (target <= 100 ms) (target missed); longest 71 ms (target <= 1000 ms)")
            << true;
        QTest::newRow("at least") << QStringLiteral("ratio 0.25x (target >= 0.30x) (target missed)") << true;
        // The figure equals its bound as printed, so the remark is accepted here although 3 <= 3
        // holds. The time behind it may have been 3.004.
        QTest::newRow("rounded to its bound") << QStringLiteral("ratio 3.00 (target <= 3) (target missed)") << true;
        // The bound is read up to the comma, so 1200.0 is compared with 1000 and missed. The
        // remark is looked for behind the parenthesis that closes the condition, where there is
        // none.
        QTest::newRow("with a condition") << QStringLiteral("first 1200.0 ms (target <= 1000 ms, on a quiet machine)") << false;
        // 1.402 is above 0.8 but not below 1.2, and a range is met only when both bounds hold.
        QTest::newRow("a range, missed above") << QStringLiteral("ratio 1.402 (target > 0.8, < 1.2) (target missed); wall") << true;
        QTest::newRow("a range, not said") << QStringLiteral("ratio 1.402 (target > 0.8, < 1.2); wall") << false;
        QTest::newRow("a range, met") << QStringLiteral("ratio 0.995 (target > 0.8, < 1.2); wall") << true;
        QTest::newRow("no baseline time") << QStringLiteral("ratio inf (target <= 3) (target missed)") << true;
        QTest::newRow("no baseline time, not said") << QStringLiteral("ratio nan (target <= 3)") << false;
        // Nothing is judged and nothing is counted, so a line without a target passes.
        QTest::newRow("no target") << QStringLiteral("snapshotExamAnalysisTables 3 ms; sqlite3 -json 2 ms; ratio 1.50") << true;
    }

    void targetsAreSaidBesideTheirFigures()
    {
        QFETCH(QString, line);
        QFETCH(bool, said);
        // An empty result means that the line keeps the rule, so the outcome is compared with the
        // row's expected value in both directions.
        QCOMPARE(unsaidTargets(line).isEmpty(), said);
    }

    // The table, the build and the runs below name the same benchmarks.
    void tableAndRunsNameTheSameBenchmarks()
    {
        QString problem;
        const QStringList tabled = tabledBenchmarks(problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QStringList unbuilt;
        QStringList unsized;
        for (const QString &name : tabled) {
            // A file that does not exist is not executable either, so this one test covers both an
            // unbuilt program and one that cannot be started.
            if (!QFileInfo(benchmarkBinary(name)).isExecutable())
                unbuilt << name;
            if (!smallestRuns().contains(name))
                unsized << name;
        }
        // The reverse direction finds entries left in the hash after their row was taken off the
        // page.
        QStringList untabled;
        for (auto it = smallestRuns().constBegin(); it != smallestRuns().constEnd(); ++it)
            if (!tabled.contains(it.key()))
                untabled << it.key();
        // QHash iterates in no fixed order, so the names are sorted to keep the message the same
        // from run to run. The other two lists already follow the page's order.
        untabled.sort();
        QVERIFY2(unbuilt.isEmpty(), qPrintable(QStringLiteral("named on the page but not built: ") + unbuilt.join(QLatin1Char(' '))));
        QVERIFY2(unsized.isEmpty(), qPrintable(QStringLiteral("no smallest run known here for: ") + unsized.join(QLatin1Char(' '))));
        QVERIFY2(untabled.isEmpty(),
                 qPrintable(QStringLiteral("a smallest run here for a benchmark the page's table does not name: ")
                            + untabled.join(QLatin1Char(' '))));
    }

    void benchmarkRunsToItsEnd_data()
    {
        QTest::addColumn<QString>("name");
        QString problem;
        const QStringList tabled = tabledBenchmarks(problem);
        // CTest runs the table in parts side by side: KESTRILON_BENCH_RUNS_PART "k/n" takes every
        // n-th row from the k-th; without it every row runs.
        int part = 1;
        // One part of one is the whole table: the loop below then starts at row 0 and steps by 1.
        // An empty variable is treated like an unset one.
        int parts = 1;
        const QString named = qEnvironmentVariable("KESTRILON_BENCH_RUNS_PART");
        if (!named.isEmpty()) {
            const QStringList split = named.split(QLatin1Char('/'));
            // A missing or non-numeric piece becomes 0 here, which the check below refuses. That
            // check has to come before the loop, since a step of 0 would repeat the same row
            // without end. With "2/3" and eight rows the loop takes indexes 1, 4 and 7, and parts
            // 1/3 to 3/3 together cover each row once.
            part = split.value(0).toInt();
            parts = split.value(1).toInt();
            QVERIFY2(split.size() == 2 && parts >= 1 && part >= 1 && part <= parts,
                     qPrintable(QStringLiteral("KESTRILON_BENCH_RUNS_PART is not k/n: ") + named));
        }
        // An unreadable table is failed by the check above; the runs then have no rows.
        for (int row = part - 1; row < tabled.size(); row += parts)
            QTest::newRow(qPrintable(tabled.at(row))) << tabled.at(row);
    }

    void benchmarkRunsToItsEnd()
    {
        // The row names come from the page, so a name can arrive here without an entry in the
        // hash. It fails its own row instead of being started with no arguments.
        QFETCH(QString, name);
        if (!smallestRuns().contains(name))
            QFAIL(qPrintable(QStringLiteral("no smallest run known here for ") + name));
        const QString binary = benchmarkBinary(name);
        QVERIFY2(QFileInfo(binary).isExecutable(), qPrintable(name + QStringLiteral(" is not built")));

        // Removes the whole tree when the function returns, also after a failed check. The
        // QProcess is declared later and so is destroyed first, before the folders it works in go
        // away.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString home = root.filePath(QStringLiteral("home"));
        const QString temporary = root.filePath(QStringLiteral("tmp"));
        const QString work = root.filePath(QStringLiteral("work"));
        const QString runtime = root.filePath(QStringLiteral("runtime"));
        for (const QString &folder : {home, temporary, work, runtime})
            QVERIFY(QDir().mkpath(folder));
        // The XDG base directory rules require the runtime folder to be accessible to its owner
        // alone, and Qt warns about other permissions. mkpath follows the umask, which usually
        // leaves it readable to others.
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets benchmarks with windows run on a machine without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home);
        // Set as well as HOME because an inherited XDG_DATA_HOME takes precedence over the folder
        // derived from HOME, and would lead the benchmark out of the temporary tree.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // These three are taken out so that values set in the shell or job that starts the test do
        // not reach the benchmark.
        environment.remove(QStringLiteral("KESTRILON_DATA_DIR"));
        environment.remove(QStringLiteral("KESTRILON_KEY_DIR"));
        environment.remove(QStringLiteral("KESTRILON_BENCH_KEEP"));

        // value() returns a copy, so putting the real path in for the placeholder leaves the
        // shared table as it was for the next row.
        QStringList arguments = smallestRuns().value(name);
        arguments.replaceInStrings(kWork, work);
        QProcess bench;
        bench.setProcessEnvironment(environment);
        bench.setWorkingDirectory(work);
        // Error output joins standard output, so that it shows up in the failure messages and
        // targets printed there are judged as well.
        bench.setProcessChannelMode(QProcess::MergedChannels);
        bench.start(binary, arguments);
        // -1 lifts QProcess's default limit of 30 seconds. Without a time limit of its own, the
        // wait returns false when the program could not be started, which is what the message
        // says.
        QVERIFY2(bench.waitForFinished(-1), qPrintable(name + QStringLiteral(" did not start: ") + bench.errorString()));
        const QByteArray output = bench.readAll();
        // Failure messages quote the command line and just the last 4000 bytes of output, while
        // the target check further down reads all of it. The arg() call with several arguments
        // fills the places in one pass, so a "%1" inside the output is not taken for another
        // place.
        const QString said = QStringLiteral("%1 %2\n%3").arg(name, arguments.join(QLatin1Char(' ')),
                                                             QString::fromLocal8Bit(output.right(4000)));
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QVERIFY2(bench.exitStatus() == QProcess::NormalExit, qPrintable(QStringLiteral("crashed: ") + said));
        QVERIFY2(bench.exitCode() == 0,
                 qPrintable(QStringLiteral("exit code %1: ").arg(bench.exitCode()) + said));
        const QStringList unsaid = unsaidTargets(QString::fromLocal8Bit(output));
        QVERIFY2(unsaid.isEmpty(), qPrintable(name + QStringLiteral(": a target not said beside its figure:\n")
                                              + unsaid.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(tst_BenchmarkRuns)
#include "tst_BenchmarkRuns.moc"
