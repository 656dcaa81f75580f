#include "app/InterfaceTextTable.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray goodRows =
    "[\n"
    "[\"Stop\",\"\xd7\xa2\xd7\xa6\xd7\x95\xd7\xa8\",\"\xd8\xa5\xd9\x8a\xd9\x82\xd8\xa7\xd9\x81\",\"\xd0\xa1\xd1\x82\xd0\xbe\xd0\xbf\",\"Arr\xc3\xaat\",\"Detener\"],\n"
    "[\"Start\",\"he-start\",\"ar-start\",\"ru-start\",\"fr-start\",\"es-start\"]";

QByteArray table(const QByteArray& lastRow)
{
    return goodRows + ",\n" + lastRow + "\n]\n";
}

// The text of one or more adjacent string literals, its escapes undone.
QString literalText(const QString& literals)
{
    static const QRegularExpression piece(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    QString text;
    for (auto part = piece.globalMatch(literals); part.hasNext();)
        text += part.next().captured(1);
    // The escapes a shown text uses: quotes, backslashes, line breaks, tabs and \uXXXX.
    static const QRegularExpression escape(QStringLiteral("\\\\(u[0-9A-Fa-f]{4}|.)"));
    QString result;
    int copied = 0;
    for (auto match = escape.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        result += text.midRef(copied, one.capturedStart() - copied);
        const QString what = one.captured(1);
        if (what == QLatin1String("n"))
            result += QLatin1Char('\n');
        else if (what == QLatin1String("t"))
            result += QLatin1Char('\t');
        else if (what.size() == 5)
            result += QChar(what.midRef(1).toUShort(nullptr, 16));
        else
            result += what;
        copied = one.capturedEnd();
    }
    return result + text.midRef(copied);
}

// The index of the quote that closes the string or character literal opened at `at`.
int literalEnd(const QString& source, int at)
{
    const QChar quote = source.at(at);
    int i = at + 1;
    for (; i < source.size() && source.at(i) != quote; ++i) {
        if (source.at(i) == QLatin1Char('\\'))
            ++i;
    }
    return i;
}

// Walks `source` from `from`, skipping string and character literals, and hands `stop` each other
// character with the bracket depth it stands at (a closing bracket at the depth it closes back to
// minus one, so that -1 is the bracket that closes the one opened before `from`); returns where
// `stop` answered true, or -1.
template <typename Stop>
int walkSource(const QString& source, int from, Stop stop)
{
    int depth = 0;
    for (int i = from; i < source.size(); ++i) {
        const QChar c = source.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            i = literalEnd(source, i);
            continue;
        }
        if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}'))
            --depth;
        if (stop(i, c, depth))
            return i;
        if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{'))
            ++depth;
    }
    return -1;
}

// Where the run that starts at `from` ends: at the bracket that closes the one opened just before
// `from`, or with `atSemicolon` at a top-level semicolon; -1 when it never ends.
int endOfRun(const QString& source, int from, bool atSemicolon)
{
    return walkSource(source, from, [atSemicolon](int, QChar c, int depth) {
        return depth < 0 || (atSemicolon && depth == 0 && c == QLatin1Char(';'));
    });
}

// Everything between the opening parenthesis that ends just before `from` and its closing one,
// or a null string when it never closes.
QString lastArgumentList(const QString& source, int from)
{
    const int end = endOfRun(source, from, false);
    return end < 0 ? QString() : source.mid(from, end - from);
}

// The refusal an argument names: literals, perhaps wrapped in a string conversion, or a
// character constant of the same file. Anything else (a parameter, a formatted text) is null.
QString refusalOf(const QString& argument, const QHash<QString, QString>& constants)
{
    static const QRegularExpression literal(QStringLiteral(
        "^\\s*(?:(?:QStringLiteral|QString|QString::fromUtf8|QString::fromLatin1|QLatin1String)\\s*\\(\\s*"
        "((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)\\)|((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+))\\s*$"));
    static const QRegularExpression named(QStringLiteral(
        "^\\s*(?:(?:QString::fromUtf8|QString::fromLatin1|QLatin1String)\\s*\\(\\s*(\\w+)\\s*\\)|(\\w+))\\s*$"));
    const QRegularExpressionMatch text = literal.match(argument);
    if (text.hasMatch())
        return literalText(text.captured(1) + text.captured(2));
    const QRegularExpressionMatch name = named.match(argument);
    const QString constant = name.captured(1) + name.captured(2);
    return name.hasMatch() && constants.contains(constant) ? constants.value(constant) : QString();
}

// Where a character of `source` sits at the top level of an expression: skips string and
// character literals and anything inside brackets.
template <typename Each>
void scanTopLevel(const QString& source, Each each)
{
    walkSource(source, 0, [&each](int i, QChar c, int depth) {
        if (depth == 0 && !QStringLiteral("()[]{}").contains(c))
            each(i);
        return false;
    });
}

// `expression` cut at its top-level `separator`s (a ':' of "::" is no separator).
QStringList splitTopLevel(const QString& expression, const QString& separator)
{
    QStringList parts;
    int start = 0;
    int skipTo = -1;
    scanTopLevel(expression, [&](int i) {
        if (i < skipTo || !expression.midRef(i).startsWith(separator))
            return;
        if (separator == QLatin1String(":")
            && ((i + 1 < expression.size() && expression.at(i + 1) == QLatin1Char(':'))
                || (i > 0 && expression.at(i - 1) == QLatin1Char(':'))))
            return;
        if (separator == QLatin1String("+") && i + 1 < expression.size()
            && (expression.at(i + 1) == QLatin1Char('+') || expression.at(i + 1) == QLatin1Char('=')))
            return;
        parts << expression.mid(start, i - start);
        start = i + separator.size();
        skipTo = start;
    });
    parts << expression.mid(start);
    return parts;
}

// The last top-level argument of the call whose opening parenthesis ends just before `from`,
// or a null string when the parentheses never close.
QString lastArgument(const QString& source, int from)
{
    const QString inside = lastArgumentList(source, from);
    return inside.isNull() ? QString() : splitTopLevel(inside, QStringLiteral(",")).constLast();
}

// What a text carried in a result shows: each whole sentence (a literal filled by .arg() too) in
// `texts`; a sentence pieced together with other values by '+' in `composed`, as its form with a
// %N for each value, which the page translates around the values. A call or a variable says
// nothing here: its own text is checked where it is made.
void carriedTexts(QString expression, const QHash<QString, QString>& constants, QStringList& texts,
                  QStringList& composed)
{
    expression = expression.trimmed();
    static const QRegularExpression list(QStringLiteral("^(?:QStringList\\s*)?\\{(.*)\\}$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch listed = list.match(expression);
    if (listed.hasMatch()) {
        for (const QString& element : splitTopLevel(listed.captured(1), QStringLiteral(",")))
            carriedTexts(element, constants, texts, composed);
        return;
    }
    const QStringList asked = splitTopLevel(expression, QStringLiteral("?"));
    if (asked.size() == 2) {
        for (const QString& branch : splitTopLevel(asked.at(1), QStringLiteral(":")))
            carriedTexts(branch, constants, texts, composed);
        return;
    }
    if (expression.startsWith(QLatin1Char('(')) && expression.endsWith(QLatin1Char(')'))
        && lastArgumentList(expression, 1).size() == expression.size() - 2) {
        carriedTexts(expression.mid(1, expression.size() - 2), constants, texts, composed);
        return;
    }
    static const QRegularExpression filled(QStringLiteral(
        "^((?:QStringLiteral|QString|QString::fromUtf8|QString::fromLatin1|QLatin1String)\\s*\\(\\s*"
        "(?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+\\))\\s*\\.\\s*arg\\s*\\("));
    const QStringList pieces = splitTopLevel(expression, QStringLiteral("+"));
    if (pieces.size() == 1) {
        const QRegularExpressionMatch argued = filled.match(expression);
        if (argued.hasMatch())
            texts << refusalOf(argued.captured(1), constants);
        else
            texts << refusalOf(expression, constants);
        return;
    }
    // The composed form, as a row with placeholders holds it: each value a %N in its place.
    QString form;
    bool sentence = false;
    int values = 0;
    for (const QString& piece : pieces) {
        const QRegularExpressionMatch argued = filled.match(piece.trimmed());
        const QString text = refusalOf(argued.hasMatch() ? argued.captured(1) : piece, constants);
        static const QRegularExpression words(QStringLiteral("[A-Za-z]{2}"));
        sentence = sentence || words.match(text).hasMatch();
        form += text.isEmpty() ? QStringLiteral("%") + QString::number(++values) : text;
    }
    if (sentence)
        composed << form;
}

// Whether `at` sits inside a string literal of its line.
bool insideLiteral(const QString& source, int at)
{
    bool inside = false;
    for (int i = source.lastIndexOf(QLatin1Char('\n'), at) + 1; i < at; ++i) {
        if (source.at(i) == QLatin1Char('\\'))
            ++i;
        else if (source.at(i) == QLatin1Char('"'))
            inside = !inside;
    }
    return inside;
}

// The statement that starts at `from`, up to its top-level semicolon.
QString statementFrom(const QString& source, int from)
{
    const int end = endOfRun(source, from, true);
    return end < 0 ? source.mid(from) : source.mid(from, end - from);
}

// The arguments of the call whose opening parenthesis ends just before `from`.
QStringList argumentsFrom(const QString& source, int from)
{
    const QString inside = lastArgumentList(source, from);
    return inside.isNull() ? QStringList() : splitTopLevel(inside, QStringLiteral(","));
}

}

class tst_InterfaceTextTable : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    void parsesRowsByTheirEnglishText()
    {
        const InterfaceTextMap map = parseInterfaceTextTable(
            table("[\"Pause\",\"he-p\",\"ar-p\",\"ru-p\",\"fr-p\",\"es-p\"]"));
        QCOMPARE(map.size(), 3);
        QCOMPARE(map.value(QStringLiteral("Stop")).at(1), QString::fromUtf8("עצור"));
        QCOMPARE(map.value(QStringLiteral("Stop")).at(4), QString::fromUtf8("Arrêt"));
        QCOMPARE(map.value(QStringLiteral("Pause")),
                 QStringList({"Pause", "he-p", "ar-p", "ru-p", "fr-p", "es-p"}));
    }

    // Each damage sits in the last row, so a reader that kept what it read so far would show it.
    void anyDamageGivesNoTranslationsAtAll_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("five strings") << table("[\"A\",\"b\",\"c\",\"d\",\"e\"]");
        QTest::newRow("seven strings") << table("[\"A\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\"]");
        QTest::newRow("empty string") << table("[\"A\",\"b\",\"\",\"d\",\"e\",\"f\"]");
        QTest::newRow("empty English") << table("[\"\",\"b\",\"c\",\"d\",\"e\",\"f\"]");
        QTest::newRow("number") << table("[\"A\",\"b\",3,\"d\",\"e\",\"f\"]");
        QTest::newRow("null") << table("[\"A\",\"b\",null,\"d\",\"e\",\"f\"]");
        QTest::newRow("row not an array") << table("{\"A\":\"b\"}");
        QTest::newRow("duplicate English") << table("[\"Stop\",\"b\",\"c\",\"d\",\"e\",\"f\"]");
        QTest::newRow("syntax error") << table("[\"A\",\"b\",\"c\",\"d\",\"e\",\"f\"");
        QTest::newRow("trailing text") << (table("[\"A\",\"b\",\"c\",\"d\",\"e\",\"f\"]") + "x");
        QTest::newRow("object document") << QByteArray("{\"rows\":[]}");
        QTest::newRow("empty input") << QByteArray();
    }

    void anyDamageGivesNoTranslationsAtAll()
    {
        QFETCH(QByteArray, document);
        QVERIFY(parseInterfaceTextTable(document).isEmpty());
    }

    void emptyArrayIsAnEmptyTable()
    {
        QVERIFY(parseInterfaceTextTable("[]").isEmpty());
    }

    void loadsFromAFileOrNothing()
    {
        const QString path = m_dir.filePath(QStringLiteral("table.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(table("[\"Pause\",\"he-p\",\"ar-p\",\"ru-p\",\"fr-p\",\"es-p\"]"));
        file.close();
        QCOMPARE(loadInterfaceTextTableFrom(path).size(), 3);
        QVERIFY(loadInterfaceTextTableFrom(m_dir.filePath(QStringLiteral("absent.json"))).isEmpty());
        QVERIFY(loadInterfaceTextTableFrom(m_dir.path()).isEmpty());
    }

    void shippedTableIsWholeAndOneRowPerLine()
    {
        const InterfaceTextMap shipped = loadInterfaceTextTable();
        QVERIFY(!shipped.isEmpty());
        QCOMPARE(interfaceTextTable(), shipped);
        QFile file(QStringLiteral(":/next/interface-text.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        int rowLines = 0;
        for (const QByteArray& line : lines) {
            // Rows after the first start with a comma, so that rows added on two branches merge.
            if (line.startsWith("[\"") || line.startsWith(",[\""))
                ++rowLines;
        }
        QCOMPARE(rowLines, shipped.size());
    }

    void shippedTableHoldsTheStartupTexts_data()
    {
        QTest::addColumn<QString>("english");
        for (const char* text : {"Error", "Interface language", "Language", "OK", "Cancel", "Yes",
                                 "No", "Close", "Video review", "Play", "Pause", "Starting Kestrilon",
                                 "Dialog", "Leave pending"})
            QTest::newRow(text) << QString::fromUtf8(text);
    }

    void shippedTableHoldsTheStartupTexts()
    {
        QFETCH(QString, english);
        QVERIFY2(interfaceTextTable().contains(english), qPrintable(english));
    }

    // On Linux the user key stands in for the Windows account: no shown text sends a person
    // looking for one. "Windows" in English may still mean time windows, never in a translation.
    void shippedTextsNameNoWindowsAccount()
    {
        const QRegularExpression english(QStringLiteral("Windows (account|data protection|acknowledged|preview)"
                                                        "|(original|this|same) Windows|DPAPI"),
                                         QRegularExpression::CaseInsensitiveOption);
        const InterfaceTextMap shipped = interfaceTextTable();
        for (auto row = shipped.constBegin(); row != shipped.constEnd(); ++row) {
            QVERIFY2(!english.match(row.key()).hasMatch(), qPrintable(row.key()));
            for (const QString& translation : row.value().mid(1))
                QVERIFY2(!translation.contains(QLatin1String("Windows")) && !translation.contains(QLatin1String("DPAPI")),
                         qPrintable(row.key() + QLatin1String(" -> ") + translation));
        }
    }

    // An independent reader agrees: valid JSON, six non-empty strings per row, no key twice.
    void shippedTablePassesAnIndependentCheck()
    {
        const QString python = QStringLiteral("/usr/bin/python3");
        if (!QFile::exists(python))
            QSKIP("Debian's python3 is not installed");
        QProcess check;
        check.start(python, {QStringLiteral("-c"),
                             QStringLiteral(
                                 "import json,sys\n"
                                 "seen=set()\n"
                                 "rows=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                                 "for r in rows:\n"
                                 "  assert isinstance(r,list) and len(r)==6, r\n"
                                 "  assert all(isinstance(c,str) and c for c in r), r\n"
                                 "  assert r[0] not in seen, r[0]\n"
                                 "  seen.add(r[0])\n"
                                 "print(len(rows))\n"),
                             QStringLiteral(KESTRILON_SOURCE_DIR "/next/interface-text.json")});
        QVERIFY(check.waitForFinished(-1));
        QCOMPARE(check.exitCode(), 0);
        QCOMPARE(check.readAllStandardOutput().trimmed().toInt(), interfaceTextTable().size());
    }

    // A fixed refusal of the store, the workspace or the intake reaches a page through the
    // interface text helpers, so it needs its row; the few that never reach a page as they
    // are stand here with the reason.
    void thrownRefusalsHaveRows()
    {
        const QHash<QString, QString> shownOtherwise{
            {QStringLiteral("recorded_review_workspace_locked"), QStringLiteral("a state code the recorded review reads")},
            {QStringLiteral("recorded_review_workspace_changed"), QStringLiteral("a state code the recorded review reads")},
            {QStringLiteral("Analysis selection changed"),
             QStringLiteral("the analysis actions catch it and show their own notice")},
            {QStringLiteral("Saved analysis target changed"),
             QStringLiteral("the saved-analysis handoff catches it and shows its own notice")},
            {QStringLiteral("Saved analysis owner changed"),
             QStringLiteral("the saved-analysis handoff catches it and shows its own notice")},
            {QStringLiteral("Unsupported saved analysis version"),
             QStringLiteral("the saved-analysis handoff catches it and shows its own notice")},
            {QStringLiteral("Saved analysis context changed"),
             QStringLiteral("the saved-analysis handoff catches it and shows its own notice")},
            {QStringLiteral("Saved analysis selection changed during rendering"),
             QStringLiteral("the saved-analysis handoff catches it and shows its own notice")},
            {QStringLiteral("Saved analysis context changed during guidance display"),
             QStringLiteral("the saved-analysis handoff catches it and shows its own notice")},
            {QStringLiteral("workspace_process_close_role_requires_standalone_root"),
             QStringLiteral("a code refusing a caller's window role before any page exists")},
        };
        // The store's own error type, and the local helpers whose last argument becomes the
        // refusal they throw (a file's own helper carries its file's name: failCasePlan, refuseStore...).
        const QRegularExpression call(QStringLiteral(
            "\\b(?:Error|(?:refuse|fail)(?:[A-Z]\\w*)?|failure|require|requireExactKeys|requireReportIdentifier|requireBoundedText"
            "|pinDatabase|openSnapshot|readAnalysisRow|checkFrozenBinding|createMember|copyRecoveryFile"
            "|reserveRecoveryMember|syncRecoveryFile|publishRecoveryFolder|publishVerified)\\s*\\("));
        const QRegularExpression constant(QStringLiteral("const char (\\w+)\\[\\]\\s*=\\s*((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+);"));
        const InterfaceTextMap shipped = interfaceTextTable();
        QSet<QString> found;
        QStringList missing;
        QStringList namingWindows;
        for (const char* folder : {"next/store", "next/workspace", "next/intake"}) {
            QDirIterator files(QStringLiteral(KESTRILON_SOURCE_DIR "/") + QLatin1String(folder),
                               {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QString source = QString::fromUtf8(file.readAll());
                const QString where = file.fileName().mid(int(qstrlen(KESTRILON_SOURCE_DIR)) + 1) + QLatin1String(": ");
                QHash<QString, QString> constants;
                for (auto match = constant.globalMatch(source); match.hasNext();) {
                    const QRegularExpressionMatch named = match.next();
                    constants.insert(named.captured(1), literalText(named.captured(2)));
                }
                for (auto match = call.globalMatch(source); match.hasNext();) {
                    const QString text = refusalOf(lastArgument(source, match.next().capturedEnd()), constants);
                    if (text.isEmpty())
                        continue;
                    found.insert(text);
                    if (text.contains(QLatin1String("Windows")) || text.contains(QLatin1String("DPAPI")))
                        namingWindows << where + text;
                    if (!shipped.contains(text) && !shownOtherwise.contains(text))
                        missing << where + text;
                }
            }
        }
        // The scan must see the refusals, or an empty result proves nothing: thrown directly,
        // through a helper, through a helper's later argument across lines, and by a constant.
        for (const char* known : {"Case title is required", "Unsupported dossier field", "Plan title required",
                                  "Cannot open development database", "Recovery checksum mismatch",
                                  "Upgrade verified but publication failed",
                                  "Choose an existing export parent directory",
                                  "Native owner read is unavailable or changed",
                                  "Summary, factual basis and limitations are mandatory (up to 20000 characters each)"})
            QVERIFY2(found.contains(QString::fromUtf8(known)), known);
        for (auto reason = shownOtherwise.constBegin(); reason != shownOtherwise.constEnd(); ++reason)
            QVERIFY2(found.contains(reason.key()), qPrintable(QLatin1String("no longer thrown: ") + reason.key()));
        // On Linux the user key stands in for the Windows account; no refusal may send a person looking for one.
        QVERIFY2(namingWindows.isEmpty(), qPrintable(QLatin1String("names Windows:\n") + namingWindows.join(QLatin1Char('\n'))));
        missing.removeDuplicates();
        // A failure message is cut short, so the whole list goes to the log.
        for (const QString& text : qAsConst(missing))
            qWarning("without a row: %s", qPrintable(text));
        QVERIFY2(missing.isEmpty(), qPrintable(QLatin1String("without a row:\n") + missing.join(QLatin1Char('\n'))));
    }

    // The recorded bench session page, its media panel and the Office page show the refusals of
    // the session journal, its export, room media and their own checks through the interface
    // text helpers, so each needs its row. The probe and its archive show theirs through the
    // probe's own text table; snake_case codes are not sentences.
    void deviceAndOfficePageRefusalsHaveRows()
    {
        const QHash<QString, QString> shownOtherwise{
            {QStringLiteral("Host receipt clock reversed"), QStringLiteral("a failed capture shows the probe's own row")},
            {QStringLiteral("Diagnostic transport byte limit exceeded"),
             QStringLiteral("a failed capture shows the probe's own row")},
            {QStringLiteral("Hardware identity/type changed within capture"),
             QStringLiteral("a failed capture shows the probe's own row")},
            {QStringLiteral("Diagnostic parser did not bound its partial frame"),
             QStringLiteral("a failed capture shows the probe's own row")},
            {QStringLiteral("Capture is failed; start a new diagnostic"), QStringLiteral("a failed capture shows the probe's own row")},
            {QStringLiteral("Capture frame limit reached; no samples silently dropped"),
             QStringLiteral("a failed capture shows the probe's own row")},
            {QStringLiteral("Diagnostic destination already exists"), QStringLiteral("a refused save shows the probe's own row")},
            {QStringLiteral("Diagnostic encryption verification failed"),
             QStringLiteral("a refused save shows the probe's own row")},
            {QStringLiteral("Cannot save encrypted diagnostic"), QStringLiteral("a refused save shows the probe's own row")},
            {QStringLiteral("Not a device diagnostic archive"), QStringLiteral("read only by the diagnostic dump tool")},
            {QStringLiteral("Probe already active"), QStringLiteral("a start refusal shows the probe's own row")},
            {QStringLiteral("Confirm bench-test scope and close other acquisition apps first"),
             QStringLiteral("a start refusal shows the probe's own row")},
            {QStringLiteral("Close other Kestrilon / Harrowfield / Pennaquay acquisition processes first"),
             QStringLiteral("a start refusal shows the probe's own row")},
            {QStringLiteral("Select an available COM port"), QStringLiteral("a start refusal shows the probe's own row")},
            {QStringLiteral("Cannot configure reviewed 115200 8N1 transport"),
             QStringLiteral("a start refusal shows the probe's own row")},
            {QStringLiteral("Cannot open COM port exclusively/read-only; close other acquisition apps"),
             QStringLiteral("a start refusal shows the probe's own row")},
            {QStringLiteral("Invalid bounded capture profile"),
             QStringLiteral("refuses a capture profile before the probe page exists")},
            {QStringLiteral("Examination context changed"),
             QStringLiteral("the worklist catches it and shows its own navigation notice")},
        };
        const QRegularExpression call(QStringLiteral("\\b(?:Error|(?:refuse|fail)(?:[A-Z]\\w*)?|requireOrThrow)\\s*\\("));
        const QRegularExpression code(QStringLiteral("^[a-z0-9_]+$"));
        const InterfaceTextMap shipped = interfaceTextTable();
        QSet<QString> found;
        QStringList missing;
        for (const char* folder : {"next/device", "next/handoff/ui"}) {
            QDirIterator files(QStringLiteral(KESTRILON_SOURCE_DIR "/") + QLatin1String(folder),
                               {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QString source = QString::fromUtf8(file.readAll());
                const QString where = file.fileName().mid(int(qstrlen(KESTRILON_SOURCE_DIR)) + 1) + QLatin1String(": ");
                for (auto match = call.globalMatch(source); match.hasNext();) {
                    const QString text = refusalOf(lastArgument(source, match.next().capturedEnd()), {});
                    if (text.isEmpty() || code.match(text).hasMatch())
                        continue;
                    found.insert(text);
                    if (!shipped.contains(text) && !shownOtherwise.contains(text))
                        missing << where + text;
                }
            }
        }
        // Thrown directly, through the journal's and the receipt's helpers, and by the Office page.
        for (const char* known : {"Journal sequence/digest chain mismatch", "Media receipt incomplete or belongs to another frozen session",
                                  "No audio to annotate", "Select an examiner profile first",
                                  "Missing frames or complete frozen presentation boundaries"})
            QVERIFY2(found.contains(QString::fromUtf8(known)), known);
        for (auto reason = shownOtherwise.constBegin(); reason != shownOtherwise.constEnd(); ++reason)
            QVERIFY2(found.contains(reason.key()), qPrintable(QLatin1String("no longer thrown: ") + reason.key()));
        missing.removeDuplicates();
        for (const QString& text : qAsConst(missing))
            qWarning("without a row: %s", qPrintable(text));
        QVERIFY2(missing.isEmpty(), qPrintable(QLatin1String("without a row:\n") + missing.join(QLatin1Char('\n'))));
    }

    // The hand-off's refusals (transfer, receipt, sidecars, journal, markers, finalization) and the
    // room microphone's reach the examination window's boxes and the preparation dialog through
    // the interface text helpers, so each needs its row. The hand-off's pages have their own check.
    void handoffRefusalsHaveRows()
    {
        const QHash<QString, QString> shownOtherwise{
            {QStringLiteral("device bound"), QStringLiteral("the audio setup dialog catches it and shows its own status")},
            {QStringLiteral("invalid inventory"), QStringLiteral("the audio setup dialog catches it and shows its own status")},
        };
        const QRegularExpression call(QStringLiteral("\\b(?:Error|fail(?:[A-Z]\\w*)?|runtime_error)\\s*\\("));
        const QRegularExpression constant(QStringLiteral(
            "(?:const char (\\w+)\\[\\]|const char\\s*\\*\\s*const (\\w+)|const QString (\\w+))\\s*=\\s*(?:QStringLiteral\\s*\\()?"
            "((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)\\)?;"));
        const QRegularExpression code(QStringLiteral("^[a-z0-9_]+$"));
        const InterfaceTextMap shipped = interfaceTextTable();
        QStringList sources;
        QDirIterator files(QStringLiteral(KESTRILON_SOURCE_DIR "/next/handoff"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (!path.contains(QLatin1String("/next/handoff/ui/")))
                sources << path;
        }
        sources << QStringLiteral(KESTRILON_SOURCE_DIR "/classic/window/RoomAudioSetup.cpp");
        QSet<QString> found;
        QStringList missing;
        for (const QString& path : qAsConst(sources)) {
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            const QString source = QString::fromUtf8(file.readAll());
            const QString where = path.mid(int(qstrlen(KESTRILON_SOURCE_DIR)) + 1) + QLatin1String(": ");
            QHash<QString, QString> constants;
            for (auto match = constant.globalMatch(source); match.hasNext();) {
                const QRegularExpressionMatch named = match.next();
                constants.insert(named.captured(1) + named.captured(2) + named.captured(3), literalText(named.captured(4)));
            }
            for (auto match = call.globalMatch(source); match.hasNext();) {
                const QString text = refusalOf(lastArgument(source, match.next().capturedEnd()), constants);
                if (text.isEmpty() || code.match(text).hasMatch())
                    continue;
                found.insert(text);
                if (!shipped.contains(text) && !shownOtherwise.contains(text))
                    missing << where + text;
            }
        }
        // Thrown through the files' helper, directly, as a standard error, and by a constant of
        // either kind.
        for (const char* known : {"Transfer belongs to a different original database",
                                  "Enter examiner attribution before preparing a transfer",
                                  "Host monotonic source clock unavailable",
                                  "Database action failed; preserve the backup and retry after diagnosis",
                                  "Cannot establish a read-only original marker snapshot",
                                  "Selected room microphone changed; refresh setup before recording",
                                  "Recording finalization is invalid or belongs to a different session",
                                  "This prepared session was already reserved; do not recreate missing evidence"})
            QVERIFY2(found.contains(QString::fromUtf8(known)), known);
        for (auto reason = shownOtherwise.constBegin(); reason != shownOtherwise.constEnd(); ++reason)
            QVERIFY2(found.contains(reason.key()), qPrintable(QLatin1String("no longer thrown: ") + reason.key()));
        missing.removeDuplicates();
        for (const QString& text : qAsConst(missing))
            qWarning("without a row: %s", qPrintable(text));
        QVERIFY2(missing.isEmpty(), qPrintable(QLatin1String("without a row:\n") + missing.join(QLatin1Char('\n'))));
    }

    // Every folder of the code: a text requested through the interface text helpers, a refusal
    // thrown or returned, a refusal, confirmation or warning a result carries, a status value a
    // dialog shows, and a literal set on a widget all reach a person, so each needs its row (a
    // composed one the row of its form); a literal set on a widget must also pass through the table.
    void everyShownTextOfTheCodeHasARow()
    {
        // Texts shown as they are, each with the reason.
        const QHash<QString, QString> shownOtherwise{
            {QStringLiteral("44.1 kHz"), QStringLiteral("a sample rate, shown as a number and unit")},
            {QStringLiteral("48 kHz"), QStringLiteral("a sample rate, shown as a number and unit")},
            {QStringLiteral("YYYY-MM-DD HH:MM:SS"), QStringLiteral("a date-time pattern kept as written")},
            {QStringLiteral("PDF"), QStringLiteral("a file format's name")},
            {QStringLiteral("Software"), QStringLiteral("a picture metadata key written into the file")},
            {QStringLiteral("Description"), QStringLiteral("a picture metadata key written into the file")},
            {QStringLiteral("Kestrilon Next"), QStringLiteral("the program's name on its start-up failure box")},
            {QStringLiteral("Kestrilon \u2014 Interface language"),
             QStringLiteral("the lab's language chooser, shown before any language is chosen")},
            {QStringLiteral("Choose the interface language"),
             QStringLiteral("the lab's language chooser, shown before any language is chosen")},
            {QStringLiteral("usage: kestrilon-recovery-json PATH.ksnbundle\n"),
             QStringLiteral("the recovery JSON tool's usage line, written to a terminal")},
            {QStringLiteral("FOREIGN KEY constraint failed"),
             QStringLiteral("the database engine's own message, a value inside a failed migration's text")},
            {QStringLiteral("Workflow migrations are up to date."),
             QStringLiteral("a migration run's success; the start-up shows only a failed run")},
            {QStringLiteral("Workflow database file is missing."),
             QStringLiteral("a start-up check's warning, written only to the start-up warnings log")},
            {QStringLiteral("Tarnovelle logo resource is missing."),
             QStringLiteral("a start-up check's warning, written only to the start-up warnings log")},
            {QStringLiteral("Configured backup path is not accessible."),
             QStringLiteral("a start-up check's warning, written only to the start-up warnings log")},
            {QStringLiteral("Configured attachment path does not exist."),
             QStringLiteral("a start-up check's warning, written only to the start-up warnings log")},
            {QStringLiteral("Workflow policy rules could not be loaded."),
             QStringLiteral("a start-up check's warning, written only to the start-up warnings log")},
            {QStringLiteral("Workflow settings could not be loaded."),
             QStringLiteral("a start-up check's warning, written only to the start-up warnings log")},
            {QStringLiteral("Tarnovelle | Recorded chart"),
             QStringLiteral("the chart picture's own text, plain English in every language")},
            {QStringLiteral("No finite measurements in this interval"),
             QStringLiteral("the chart picture's own text, plain English in every language")},
            {QStringLiteral("No recorded question / answer / key markers in this interval."),
             QStringLiteral("the chart picture's own text, plain English in every language")},
            {QStringLiteral("Display-only min/max envelope. Missing values remain gaps; scales differ by strip. "
                            "Source recordings are unchanged."),
             QStringLiteral("the chart picture's own text, plain English in every language")},
            {QStringLiteral("Unsaved Office work"),
             QStringLiteral("the workspace's close prompt, English in every language")},
            {QStringLiteral("Office has unsaved examiner details, assignment notes, opinion text or peer-review notes. "
                            "Cancel to return and save them explicitly in Office. Discard removes only unsaved editor "
                            "text; saved versions remain unchanged. Nothing is automatically signed or saved."),
             QStringLiteral("the workspace's close prompt, English in every language")},
        };
        // Helpers whose texts go through the table; refusal helpers whose literal arguments reach a
        // page; setters and constructors that put a literal straight on a widget.
        const QRegularExpression helper(QStringLiteral(
            "\\b(?:trInterface|interfaceText|interfaceTextArgs|trInterfaceText)\\s*\\(\\s*(?:QStringLiteral\\s*\\(\\s*)?"
            "((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)"));
        const QRegularExpression translateCall(QStringLiteral(
            "QCoreApplication::translate\\s*\\(\\s*\"KestrilonInterface\"\\s*,\\s*((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)"));
        const QRegularExpression refusal(QStringLiteral(
            "\\b(?:Error|(?:refuse|fail)(?:[A-Z]\\w*)?|failure|runtime_error|invalid_argument|StoreTransaction\\s+\\w+"
            "|(?:confirm|warn|inform)(?:DiscardNamedOver|DiscardOver|Titled|WithCheckBox|YesCancelOver|YesNoOver|NamedOver|Over"
            "|WithAction)?|critical|askChoiceOver|askSaveDiscardCancelOver|askTextOver)\\s*\\("));
        const QRegularExpression returnedRefusal(QStringLiteral(
            "(?:\\*\\s*(?:error|errorText|failure|reason|refusal|message)\\w*|\\berrorText|\\brefusal)\\s*=\\s*"
            "(?:QStringLiteral\\s*\\(\\s*|QString::fromUtf8\\s*\\(\\s*)?((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)\\)?\\s*;"));
        const QRegularExpression onWidget(QStringLiteral(
            "(?:(?:\\.|->|\\b)\\s*(?:setText|setWindowTitle|setPlaceholderText|setToolTip|addItem|setTitle|addTab|setLabelText"
            "|setStatusTip|showMessage|setItemText|insertItem|addAction|setTabText|setPlainText|setSuffix|setPrefix"
            "|setSpecialValueText|setWhatsThis)|new\\s+(?:QLabel|QPushButton|QCheckBox|QRadioButton|QGroupBox|QAction"
            "|QToolButton|QTableWidgetItem|QListWidgetItem)|\\baddButton\\w*\\s*\\(\\s*\\w+\\s*,(?=\\s*QStringLiteral))\\s*\\(?\\s*"
            "(?:QStringLiteral\\s*\\(\\s*|QString::fromUtf8\\s*\\(\\s*|QLatin1String\\s*\\(\\s*)?"
            "((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)\\)?\\s*[,)]"));
        // A result carries its refusal, its confirmation and its warnings to the page that shows
        // them: the result's own factories and a file's own helpers that make a result (or a
        // refusal text) from a text given to them...
        const QRegularExpression resultHelper(QStringLiteral(
            "\\bWorkflowResult\\s+(\\w+)\\s*\\(\\s*const\\s+(?:char\\s*\\*|QString\\s*&)\\s*\\w+\\s*\\)\\s*\\{"
            "|\\b(?:WorkflowResult|QString)\\s+(\\w*(?:[Rr]efus|[Ff]ail)\\w*)\\s*\\(\\s*const\\s+(?:char\\s*\\*|QString\\s*&)"));
        // ...a text set on a result's or an outcome's field or returned through an out-parameter...
        const QRegularExpression carried(QStringLiteral(
            "(?:(?:\\.|->)\\s*(?:message|error|errorText|warning|reason|refusal|details|failure|failureText)"
            "|(?<![\\w.>:])(?:error|errorText|refusal|failureText|message)"
            "|\\*\\s*(?:error|errorText|failure|reason|refusal|message)\\w*)\\s*\\+?=(?!=)"));
        // ...a database statement's failure texts, which become the refusal of the read or save
        // that ran it: given to the statement's run, to its failure text, or kept in a
        // repository's texts for a shared save...
        const QRegularExpression statementRun(QStringLiteral(
            "(?:\\.|->)\\s*(?:execute|insertRow|fetch|takeBound)\\s*\\(|\\bfailureText\\s*\\(\\s*\\w+\\s*,"
            "|\\b\\w+(?:Texts|Table)\\s+\\w+\\s*(?=\\{)|(?:\\.|->)\\s*\\w*Failed\\s*=(?!=)"));
        // A shared save's table holds its statements beside its texts, and a connection runs
        // statements by the same names.
        const QRegularExpression sqlStatement(QStringLiteral("^(?:SELECT|UPDATE|INSERT|DELETE|WITH|CREATE|BEGIN|COMMIT|ROLLBACK|SAVEPOINT|RELEASE|PRAGMA)\\b"));
        // ...and a warning added to a result's list.
        const QRegularExpression warned(QStringLiteral(
            "\\b\\w*[Ww]arnings\\s*(?:(<<|\\+=|=(?!=))|\\.(?:append|push_back|prepend)\\s*\\()"));
        // ...and what an item a page lists carries: the arguments of a file's own helper that makes
        // the item from its texts (a launch readiness line's title and message).
        const QRegularExpression itemHelper(QStringLiteral(
            "\\b\\w*Item\\s+(\\w+)\\s*\\(\\s*const\\s+(?:char\\s*\\*|QString\\s*&)\\s*\\w+\\s*,"));
        // Text painted on a widget or a picture: its last argument.
        const QRegularExpression painted(QStringLiteral(
            "\\bdrawText\\s*\\([^;]*?,\\s*(?:QStringLiteral\\s*\\(\\s*|QString::fromUtf8\\s*\\(\\s*)?"
            "((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)\\)?\\s*\\)\\s*;"));
        // A page's own button helper passes its caption through the table.
        const QRegularExpression buttonHelper(QStringLiteral(
            "\\baddButton\\w*\\s*\\(\\s*\\w+\\s*,\\s*(?:interfaceText\\s*\\(\\s*)?((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)"));
        // Status values of the indexed evidence, shown through the table as they are, codes too.
        const QRegularExpression statusValue(QStringLiteral(
            "insert\\s*\\(\\s*QStringLiteral\\s*\\(\\s*\"(?:journal_status|limitations|room_audio_requirement)\"\\s*\\)\\s*,"
            "([^;]*)\\)\\s*;|\\nQString statusOf\\([^)]*\\)\\s*\\{([^}]*)\\}"));
        const QRegularExpression statusLiteral(QStringLiteral(
            "(?<!value\\()QStringLiteral\\s*\\(\\s*((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)\\)|QString::fromUtf8\\s*\\(\\s*(\\w+)\\s*\\)"));
        const QRegularExpression constant(QStringLiteral(
            "(?:const char (\\w+)\\[\\]|const char\\s*\\*\\s*const (\\w+)|const QString (\\w+))\\s*=\\s*(?:QStringLiteral\\s*\\()?"
            "((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)\\)?;"));
        // Codes and object names are not sentences.
        const QRegularExpression code(QStringLiteral("^[a-z][A-Za-z0-9_.%-]*$|^[a-z0-9_.%-]*$"));
        const QRegularExpression words(QStringLiteral("[A-Za-z]{2}"));
        const InterfaceTextMap shipped = interfaceTextTable();
        const QSet<QString> fixedEnglish{QStringLiteral("GraphicalEvidenceReport"), QStringLiteral("GraphicalEvidenceReportInput"),
                                         QStringLiteral("GraphicalEvidenceReportPrint"), QStringLiteral("ReportTextLayout"),
                                         QStringLiteral("QualityRecordingReader"), QStringLiteral("NativeReviewedAttribution"),
                                         QStringLiteral("AttributionSection")};
        const QDir root(QStringLiteral(KESTRILON_SOURCE_DIR));
        // Every folder that holds code: all but the tests, benchmarks, scripts and build files.
        const QStringList notCode{QStringLiteral("tests"), QStringLiteral("bench"), QStringLiteral("scripts"),
                                  QStringLiteral("cmake"), QStringLiteral("resources"), QStringLiteral("build")};
        QStringList folders;
        for (const QString& folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!notCode.contains(folder) && !folder.startsWith(QLatin1String("build"))
                && QFile::exists(root.filePath(folder + QStringLiteral("/CMakeLists.txt"))))
                folders << folder;
        }
        for (const char* folder : {"next", "workflow", "classic", "app", "evidence", "acquisition", "launcher"})
            QVERIFY2(folders.contains(QString::fromLatin1(folder)), folder);
        QSet<QString> found;
        QStringList missing;
        QStringList bare;
        QStringList pieced;
        const auto check = [&](const QString& text, const QString& where) {
            if (text.isEmpty() || code.match(text).hasMatch() || !words.match(text).hasMatch())
                return;
            found.insert(text);
            if (!shipped.contains(text) && !shownOtherwise.contains(text))
                missing << where + text;
        };
        for (const QString& folder : qAsConst(folders)) {
            QDirIterator files(root.filePath(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                // The command-line tools write to a terminal. The graphical evidence report, the
                // quality recording reader and the reviewed attribution keep fixed English texts
                // that never pass through the table.
                if (path.contains(QLatin1String("/tools/")) || fixedEnglish.contains(QFileInfo(path).completeBaseName()))
                    continue;
                QFile file(path);
                QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
                const QString source = QString::fromUtf8(file.readAll());
                const QString where = root.relativeFilePath(path) + QLatin1String(": ");
                QHash<QString, QString> constants;
                for (auto match = constant.globalMatch(source); match.hasNext();) {
                    const QRegularExpressionMatch named = match.next();
                    constants.insert(named.captured(1) + named.captured(2) + named.captured(3), literalText(named.captured(4)));
                }
                for (auto match = statusValue.globalMatch(source); match.hasNext();) {
                    const QRegularExpressionMatch value = match.next();
                    for (auto part = statusLiteral.globalMatch(value.captured(1) + value.captured(2)); part.hasNext();) {
                        const QRegularExpressionMatch literal = part.next();
                        const QString text = literal.captured(1).isEmpty() ? constants.value(literal.captured(2))
                                                                           : literalText(literal.captured(1));
                        if (text.isEmpty())
                            continue;
                        found.insert(text);
                        if (!shipped.contains(text))
                            missing << where + text;
                    }
                }
                for (const QRegularExpression* pattern : {&helper, &translateCall, &returnedRefusal, &buttonHelper}) {
                    for (auto match = pattern->globalMatch(source); match.hasNext();)
                        check(literalText(match.next().captured(1)), where);
                }
                for (auto match = refusal.globalMatch(source); match.hasNext();) {
                    const int from = match.next().capturedEnd();
                    // Each argument: a helper's refusal may come first or last.
                    for (int start = from;;) {
                        int depth = 0;
                        int end = start;
                        for (; end < source.size(); ++end) {
                            const QChar c = source.at(end);
                            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                                for (++end; end < source.size() && source.at(end) != c; ++end) {
                                    if (source.at(end) == QLatin1Char('\\'))
                                        ++end;
                                }
                            } else if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
                                ++depth;
                            } else if ((c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) && depth-- == 0) {
                                break;
                            } else if (c == QLatin1Char(',') && depth == 0) {
                                break;
                            }
                        }
                        check(refusalOf(source.mid(start, end - start), constants), where);
                        if (end >= source.size() || source.at(end) != QLatin1Char(','))
                            break;
                        start = end + 1;
                    }
                }
                // Texts a result carries, whole or pieced together.
                QStringList texts;
                QStringList composed;
                QStringList helpers{QStringLiteral("WorkflowResult::failure"), QStringLiteral("WorkflowResult::success")};
                for (auto match = resultHelper.globalMatch(source); match.hasNext();) {
                    const QRegularExpressionMatch named = match.next();
                    helpers << named.captured(1) + named.captured(2);
                }
                const QRegularExpression resultCall(QStringLiteral("(?<![\\w:])(?:") + helpers.join(QLatin1Char('|'))
                                                    + QStringLiteral(")\\s*\\("));
                for (auto match = resultCall.globalMatch(source); match.hasNext();) {
                    for (const QString& argument : argumentsFrom(source, match.next().capturedEnd()))
                        carriedTexts(argument, constants, texts, composed);
                }
                QStringList itemHelpers;
                for (auto match = itemHelper.globalMatch(source); match.hasNext();)
                    itemHelpers << match.next().captured(1);
                if (!itemHelpers.isEmpty()) {
                    const QRegularExpression itemCall(QStringLiteral("(?<![\\w:])(?:") + itemHelpers.join(QLatin1Char('|'))
                                                      + QStringLiteral(")\\s*\\("));
                    for (auto match = itemCall.globalMatch(source); match.hasNext();) {
                        for (const QString& argument : argumentsFrom(source, match.next().capturedEnd()))
                            carriedTexts(argument, constants, texts, composed);
                    }
                }
                // Only where the statement is the database layer's own.
                const bool statements = source.contains(QLatin1String("RepositoryStatement"))
                    || source.contains(QLatin1String("workflow/repositories/"));
                for (auto match = statementRun.globalMatch(statements ? source : QString()); match.hasNext();) {
                    const QRegularExpressionMatch run = match.next();
                    const QString how = run.captured(0);
                    if (how.endsWith(QLatin1Char('='))) {
                        carriedTexts(statementFrom(source, run.capturedEnd()), constants, texts, composed);
                    } else if (how.endsWith(QLatin1Char(','))) {
                        carriedTexts(lastArgument(source, run.capturedEnd()), constants, texts, composed);
                    } else {
                        // A statement's run: its texts come first, before the limit, the rows and the
                        // error; a text kept in a named string first is read where it is named.
                        const QStringList arguments = argumentsFrom(source, run.capturedEnd() + (how.endsWith(QLatin1Char('(')) ? 0 : 1));
                        QStringList table;
                        QStringList tableComposed;
                        for (const QString& argument : arguments.mid(0, how.endsWith(QLatin1Char('(')) ? 2 : arguments.size())) {
                            const QString name = argument.trimmed();
                            const QRegularExpression named(QStringLiteral("\\bQString\\s+") + QRegularExpression::escape(name)
                                                           + QStringLiteral("\\s*=(?!=)"));
                            const QRegularExpressionMatch definition = named.match(source);
                            if (!name.isEmpty() && definition.hasMatch())
                                carriedTexts(statementFrom(source, definition.capturedEnd()), constants, table, tableComposed);
                            else
                                carriedTexts(argument, constants, table, tableComposed);
                        }
                        for (const QString& text : qAsConst(table)) {
                            if (!sqlStatement.match(text).hasMatch())
                                texts << text;
                        }
                        for (const QString& text : qAsConst(tableComposed)) {
                            if (!sqlStatement.match(text).hasMatch())
                                composed << text;
                        }
                    }
                }
                for (auto match = carried.globalMatch(source); match.hasNext();) {
                    const QRegularExpressionMatch set = match.next();
                    if (!insideLiteral(source, set.capturedStart()))
                        carriedTexts(statementFrom(source, set.capturedEnd()), constants, texts, composed);
                }
                for (auto match = warned.globalMatch(source); match.hasNext();) {
                    const QRegularExpressionMatch added = match.next();
                    if (insideLiteral(source, added.capturedStart()))
                        continue;
                    if (added.captured(1).isEmpty()) {
                        for (const QString& argument : argumentsFrom(source, added.capturedEnd()))
                            carriedTexts(argument, constants, texts, composed);
                    } else {
                        for (const QString& item : splitTopLevel(statementFrom(source, added.capturedEnd()), QStringLiteral("<<")))
                            carriedTexts(item, constants, texts, composed);
                    }
                }
                for (const QString& text : qAsConst(texts))
                    check(text, where);
                for (const QString& piece : qAsConst(composed)) {
                    if (piece.isEmpty() || code.match(piece).hasMatch() || !words.match(piece).hasMatch())
                        continue;
                    found.insert(piece);
                    if (!shipped.contains(piece))
                        pieced << where + piece;
                }
                // The recorded review builds its widgets with English placeholders and at once gives
                // them the texts of its own review language table.
                const bool ownLanguageTable = path.endsWith(QLatin1String("/next/review/ui/RecordedSourceReviewDialog.cpp"));
                for (const QRegularExpression* shown : {&onWidget, &painted}) {
                    for (auto match = shown->globalMatch(source); match.hasNext();) {
                        const QString text = literalText(match.next().captured(1));
                        if (text.isEmpty() || !words.match(text).hasMatch())
                            continue;
                        found.insert(text);
                        if (!shownOtherwise.contains(text) && !ownLanguageTable)
                            bare << where + text;
                    }
                }
            }
        }
        // The scan must reach every kind: the rule pages' service, the recovery dialog's code,
        // the indexed evidence, the intake's transaction, the workspace buttons, a helper's text.
        for (const char* known : {"Rule name is required.", "Policy code is required.", "Cannot start intake transaction",
                                  "Cannot commit intake", "Native full database/session backup and isolated recovery",
                                  "Choose Original Recording from Folder", "Case title is required", "Load saved version",
                                  "operator_stopped_not_a_coverage_certificate", "not_required_by_receipt",
                                  "required_not_verified_by_this_chart_inspector",
                                  // Carried by a result: through a file's own refusal helper, a
                                  // factory's argument across lines, a field, an out-parameter, a
                                  // warnings list, a value filled in with .arg() and a composed form.
                                  "Question set requires a selected examinee candidate.",
                                  "Pretest review requires a valid question.",
                                  "Attachment requires a saved incident.",
                                  "At least one linked case person must be marked as an examinee candidate before saving issues.",
                                  "Exam analytics require a valid workflow exam.", "Question set was not found.",
                                  "Issue definition has no location anchor.", "PNG could not be saved: %1 %2",
                                  "Failed to prepare integrity check: %1", "Draft source: template '%1'.",
                                  "Failed to execute migration %1", "Required plan step is still pending: %1",
                                  // A database statement's texts: given to its run, kept in a named
                                  // string, in a shared save's table and in a repository's texts.
                                  "Failed to prepare attachment insert", "Failed to prepare typed workflow rule-hit insert",
                                  "Failed to begin exam analytics save", "Failed to read case person list",
                                  "Saved analytics event review identity is unavailable.",
                                  // A launch readiness line's title and its message, one of them
                                  // given only when no detail came with the plan's check.
                                  "Exam plan", "Exam plan confirmations are incomplete."})
            QVERIFY2(found.contains(QString::fromUtf8(known)), known);
        for (auto reason = shownOtherwise.constBegin(); reason != shownOtherwise.constEnd(); ++reason)
            QVERIFY2(found.contains(reason.key()), qPrintable(QLatin1String("no longer shown: ") + reason.key()));
        missing.removeDuplicates();
        bare.removeDuplicates();
        pieced.removeDuplicates();
        for (const QString& text : qAsConst(pieced))
            qWarning("composed form without a row: %s", qPrintable(text));
        for (const QString& text : qAsConst(missing))
            qWarning("without a row: %s", qPrintable(text));
        for (const QString& text : qAsConst(bare))
            qWarning("set on a widget without the table: %s", qPrintable(text));
        QVERIFY2(missing.isEmpty(), qPrintable(QLatin1String("without a row:\n") + missing.join(QLatin1Char('\n'))));
        QVERIFY2(bare.isEmpty(), qPrintable(QLatin1String("set on a widget without the table:\n") + bare.join(QLatin1Char('\n'))));
        QVERIFY2(pieced.isEmpty(), qPrintable(QLatin1String("composed form without a row:\n") + pieced.join(QLatin1Char('\n'))));
    }

    void translatesByLanguage_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("expected");
        QTest::newRow("he") << "he" << "Error" << QString::fromUtf8("שגיאה");
        QTest::newRow("HEBREW resolves") << "HEBREW" << "Error" << QString::fromUtf8("שגיאה");
        QTest::newRow("ar") << "ar" << "Cancel" << QString::fromUtf8("إلغاء");
        QTest::newRow("ru") << "ru" << "Language" << QString::fromUtf8("Язык");
        QTest::newRow("fr") << "fr" << "Yes" << QStringLiteral("Oui");
        QTest::newRow("es") << "es" << "Play" << QStringLiteral("Reproducir");
        QTest::newRow("en known") << "en" << "Error" << "Error";
        QTest::newRow("en unknown") << "en" << "Not in the table" << "Not in the table";
        QTest::newRow("he unknown") << "he" << "Not in the table" << QString();
        QTest::newRow("unsupported code") << "de" << "Error" << QString();
    }

    void translatesByLanguage()
    {
        QFETCH(QString, code);
        QFETCH(QString, english);
        QFETCH(QString, expected);
        const QString answer = translatedInterfaceText(code, english);
        QCOMPARE(answer, expected);
        QCOMPARE(answer.isNull(), expected.isNull());
    }
};

QTEST_GUILESS_MAIN(tst_InterfaceTextTable)
#include "tst_InterfaceTextTable.moc"
