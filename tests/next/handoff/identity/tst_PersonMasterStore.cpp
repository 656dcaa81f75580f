/*
 * Runs the person store against a real database through its public calls, then checks the outcome
 * a second way with raw SQL, a full dump or a file digest. Tests that need a database build their
 * own fixture, so no rows pass from one test to the next. The usual path is to sign in, save a
 * person at revision 1, save again from that base, then link the latest revision to a participant
 * of an incident. Refusals are checked for three things: a false result, one fixed error text and
 * an unchanged database. Two tests need no database rows: they check the rules for facts and for
 * person ids directly.
 */
#include "IdentityFixture.h"

#include "next/handoff/identity/PersonMasterStore.h"
#include "platform/UserSeal.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <functional>

namespace {

// The refusals compared here share this one text, so the message cannot tell causes apart. A
// refusal test therefore has to vary a single input from a call that would succeed, or it may pass
// for the wrong reason.
const QString kFailedPersonMasterStore = PersonMasterStore::failureText();

using FactsEdit = std::function<void(QJsonObject &)>;

void setFact(QJsonObject &facts, const QString &key, const QJsonValue &value)
{
    facts.insert(key, value);
}

// Fills in source and purpose, because a reported fact is refused without them. A row built on
// this helper then passes or fails on its value alone.
QJsonObject reported(const QString &value)
{
    return IdentityFixture::fact(QStringLiteral("reported"), value, QStringLiteral("examinee"),
                                 QStringLiteral("identification"));
}

// Sets both birth facts as reported. The two are judged together: the precision decides which form
// the date must have, so "1980" passes with "year" and fails with "day".
QJsonObject withBirth(const QString &date, const QString &precision)
{
    QJsonObject facts = IdentityFixture::validFacts();
    facts.insert(QStringLiteral("birth_date"), reported(date));
    facts.insert(QStringLiteral("birth_precision"), reported(precision));
    return facts;
}

// Takes the status as a parameter because the address format is checked for a reported email but
// not for a disputed one.
QJsonObject withEmail(const QString &status, const QString &value)
{
    QJsonObject facts = IdentityFixture::validFacts();
    facts.insert(QStringLiteral("email"),
                 IdentityFixture::fact(status, value, QStringLiteral("form"),
                                       QStringLiteral("contact")));
    return facts;
}

// Takes a whole fact, not just a value, since the preferred name has stricter rules on status than
// the other facts and the rows need to vary that.
QJsonObject withPreferred(const QJsonObject &fact)
{
    QJsonObject facts = IdentityFixture::validFacts();
    facts.insert(QStringLiteral("preferred_name"), fact);
    return facts;
}

// Exercises the general rules through "occupation", a fact without a format of its own in these
// tests. The parameter is a QJsonValue so that a row can also put plain text where an object
// belongs.
QJsonObject withOther(const QJsonValue &fact)
{
    QJsonObject facts = IdentityFixture::validFacts();
    facts.insert(QStringLiteral("occupation"), fact);
    return facts;
}

// A facts object near every limit: what a full page of the directory holds at worst.
QJsonObject factsAtLimits(const QChar fill)
{
    // Fifteen of the 17 facts end up full: 2000 + 500 + 500 = 3000 units each, 45,000 in total.
    // With a character of three UTF-8 bytes that is 135,000 bytes of text before member names and
    // sealing are added.
    QJsonObject facts;
    for (const QString &key : personFactKeys())
        facts.insert(key, IdentityFixture::fact(QStringLiteral("disputed"), QString(2000, fill),
                                                QString(500, fill), QString(500, fill)));
    // Inserting under an existing key replaces the filled fact. A run of fill characters is no
    // date and no precision, so both birth facts fall back to not_asked; otherwise the object
    // would not validate.
    facts.insert(QStringLiteral("birth_date"), IdentityFixture::fact(QStringLiteral("not_asked")));
    facts.insert(QStringLiteral("birth_precision"),
                 IdentityFixture::fact(QStringLiteral("not_asked")));
    // The loop gave this fact the status "disputed", which is refused for a preferred name. It is
    // replaced with a reported one of the same length.
    facts.insert(QStringLiteral("preferred_name"),
                 IdentityFixture::fact(QStringLiteral("reported"), QString(2000, fill),
                                       QString(500, fill), QString(500, fill)));
    return facts;
}

// The table name is joined into the statement as it stands, so pass a fixed name written in the
// test.
int rowCount(const IdentityFixture &f, const QString &table)
{
    return f.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt();
}

}

// Qt Test runs each private slot as a test, with a slot of the same name plus _data supplying its
// rows. Helpers such as scene() and save() must stay in the plain private section, or they would
// be taken for tests.
class tst_PersonMasterStore : public QObject
{
    Q_OBJECT

private:
    // A fixture with an administrator "ada" signed in and one incident with two participants.
    struct Scene
    {
        // Held by unique_ptr, so a Scene can be moved but not copied, and the fixture lives
        // exactly as long as the scene of the test that built it.
        std::unique_ptr<IdentityFixture> f;
        // Doubles as the success flag: 0 means that some step of the setup failed. Tests check it
        // before they touch any other member.
        int admin = 0;
        int incident = 0;
        int first = 0;
        int second = 0;
    };

    // Static and returning a value, so it cannot use QVERIFY, which needs a void function. Failure
    // is reported through admin instead, and the calling test turns it into a failed check.
    static Scene scene()
    {
        Scene s;
        s.f = std::make_unique<IdentityFixture>();
        // Returns with admin still 0. The later steps would otherwise run against a fixture that
        // could not be set up.
        if (!s.f->isValid())
            return s;
        s.admin = s.f->addUser(QStringLiteral("ada"), {QStringLiteral("admin")});
        s.incident = s.f->addIncident();
        s.first = s.f->addCasePerson(s.incident, QStringLiteral("Dana"), QStringLiteral("Example"));
        s.second = s.f->addCasePerson(s.incident, QStringLiteral("Eli"), QStringLiteral("Other"));
        // signIn() answers with an error text, empty on success. Resetting admin to 0 folds a
        // missing participant or a failed sign-in into the single check that callers make.
        if (s.second <= 0 || !s.f->signIn(QStringLiteral("ada")).isEmpty())
            s.admin = 0;
        return s;
    }

    // Shortens setup where a save is expected to work. With the defaults it creates a new person:
    // empty id and base 0. The error text is dropped and failure shows as an empty id, so a test
    // that cares about the message calls savePerson() itself.
    static QString save(PersonMasterStore &store, const QJsonObject &facts,
                        const QString &uuid = QString(), unsigned base = 0)
    {
        QString saved;
        QString error;
        if (!store.savePerson(facts, uuid, base, saved, error))
            return QString();
        return saved;
    }

private slots:
    // Qt Test runs this slot before the others and skips all tests if it fails, so a broken
    // database setup is reported once with its reason instead of as a failure in each test.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void factLists()
    {
        // Pins the number and the two ends of the key list. Adding or removing a fact has to be
        // matched here and in the rows named "16 facts" and "18 facts".
        QCOMPARE(personFactKeys().size(), 17);
        QCOMPARE(personFactKeys().first(), QStringLiteral("preferred_name"));
        QCOMPARE(personFactKeys().last(), QStringLiteral("relevant_background"));
        // The comparison includes the order, so moving a status within the list fails too.
        QCOMPARE(personFactStatuses(),
                 (QStringList{"not_asked", "reported", "unknown", "declined", "not_applicable",
                              "disputed"}));
        const QJsonObject empty = emptyPersonFacts();
        QCOMPARE(empty.keys().size(), 17);
        for (const QString &key : personFactKeys())
            QCOMPARE(empty.value(key).toObject(), IdentityFixture::fact(QStringLiteral("not_asked")));
        // The template is where a form starts, never something that saves on its own.
        QVERIFY(!validatePersonFacts(empty));
    }

    void validateFacts_data()
    {
        QTest::addColumn<QJsonObject>("facts");
        QTest::addColumn<bool>("valid");

        const QJsonObject base = IdentityFixture::validFacts();
        // The upper bounds for birth dates are derived from the current day, so the rows for
        // today, tomorrow, this year and next year hold whenever the test is run.
        const QDate today = QDate::currentDate();
        // Works on a copy of base, so an edit made for one row does not reach the next. It is
        // called at once, while the captured reference is still alive.
        auto edited = [&](const FactsEdit &edit) {
            QJsonObject facts = base;
            edit(facts);
            return facts;
        };

        QTest::newRow("valid") << base << true;
        QTest::newRow("16 facts") << edited([](QJsonObject &o) { o.remove(QStringLiteral("phone")); })
                                  << false;
        QTest::newRow("18 facts") << edited([](QJsonObject &o) {
            setFact(o, QStringLiteral("nickname"), IdentityFixture::fact(QStringLiteral("not_asked")));
        }) << false;
        // The count stays at 17 here: one key goes and another comes. The row fails only if the
        // key names are checked, not just their number.
        QTest::newRow("17 with one unknown key") << edited([](QJsonObject &o) {
            o.remove(QStringLiteral("phone"));
            setFact(o, QStringLiteral("telephone"), IdentityFixture::fact(QStringLiteral("not_asked")));
        }) << false;
        QTest::newRow("fact as text") << withOther(QStringLiteral("nurse")) << false;
        // The extra member is an empty string, harmless as content. What is refused is a fact with
        // more than its four members.
        QJsonObject fifth = IdentityFixture::fact(QStringLiteral("not_asked"));
        fifth.insert(QStringLiteral("note"), QString());
        QTest::newRow("fifth member") << withOther(fifth) << false;
        // Still four members, all of them strings. As with the unknown fact key, a check of the
        // count alone would let this through.
        QJsonObject renamed = IdentityFixture::fact(QStringLiteral("not_asked"));
        renamed.remove(QStringLiteral("purpose"));
        renamed.insert(QStringLiteral("reason"), QString());
        QTest::newRow("member renamed") << withOther(renamed) << false;
        QJsonObject numeric = IdentityFixture::fact(QStringLiteral("not_asked"));
        numeric.insert(QStringLiteral("source"), 3);
        QTest::newRow("member not a string") << withOther(numeric) << false;

        // The limit is inclusive: 2000 units pass and 2001 fail. Source and purpose follow the
        // same pattern with 500 and 501.
        QTest::newRow("value of 2000") << withOther(reported(QString(2000, QLatin1Char('v')))) << true;
        QTest::newRow("value of 2001") << withOther(reported(QString(2001, QLatin1Char('v')))) << false;
        // Limits count UTF-16 units: 1000 characters outside the BMP are 2000 units.
        QString astral;
        for (int i = 0; i < 1000; ++i)
            astral += QString::fromUcs4(U"\U0001F600");
        QTest::newRow("2000 units outside the BMP") << withOther(reported(astral)) << true;
        QTest::newRow("2001 units outside the BMP")
            << withOther(reported(astral + QLatin1Char('x'))) << false;
        QTest::newRow("source of 500")
            << withOther(IdentityFixture::fact(QStringLiteral("reported"), QStringLiteral("v"),
                                               QString(500, QLatin1Char('s')), QStringLiteral("p")))
            << true;
        QTest::newRow("source of 501")
            << withOther(IdentityFixture::fact(QStringLiteral("reported"), QStringLiteral("v"),
                                               QString(501, QLatin1Char('s')), QStringLiteral("p")))
            << false;
        QTest::newRow("purpose of 501")
            << withOther(IdentityFixture::fact(QStringLiteral("reported"), QStringLiteral("v"),
                                               QStringLiteral("s"), QString(501, QLatin1Char('p'))))
            << false;
        QTest::newRow("tab in value") << withOther(reported(QStringLiteral("a\tb"))) << false;
        QTest::newRow("line feed in source")
            << withOther(IdentityFixture::fact(QStringLiteral("reported"), QStringLiteral("v"),
                                               QStringLiteral("a\nb"), QStringLiteral("p")))
            << false;
        // A not_asked fact may carry a purpose, as the row with three spaces shows, so the control
        // character is what makes this one fail. The ban covers value, source and purpose,
        // whatever the status.
        QTest::newRow("carriage return in purpose")
            << withOther(IdentityFixture::fact(QStringLiteral("not_asked"), QString(), QString(),
                                               QStringLiteral("\r")))
            << false;
        // The literal is split because a hex escape takes every hex digit that follows. Written as
        // one piece, "\x7fb" would be the single character U+07FB, and the row would no longer
        // test U+007F.
        QTest::newRow("U+007F accepted") << withOther(reported(QStringLiteral("a\x7f" "b"))) << true;
        // Statuses are compared with case: "reported" is in the list, "Reported" is not.
        QTest::newRow("Reported") << withOther(IdentityFixture::fact(
            QStringLiteral("Reported"), QStringLiteral("v"), QStringLiteral("s"), QStringLiteral("p")))
                                  << false;
        // A value of blanks alone counts as no value, so not_asked may hold it. Source and purpose
        // may hold real text with this status, since it is the value that must be missing.
        QTest::newRow("not_asked with three spaces")
            << withOther(IdentityFixture::fact(QStringLiteral("not_asked"), QStringLiteral("   "),
                                               QStringLiteral("asked nobody"), QStringLiteral("kept")))
            << true;
        QTest::newRow("not_asked with x")
            << withOther(IdentityFixture::fact(QStringLiteral("not_asked"), QStringLiteral("x")))
            << false;
        QTest::newRow("declined with value")
            << withOther(IdentityFixture::fact(QStringLiteral("declined"), QStringLiteral("nurse")))
            << false;
        QTest::newRow("disputed complete")
            << withOther(IdentityFixture::fact(QStringLiteral("disputed"), QStringLiteral("v"),
                                               QStringLiteral("s"), QStringLiteral("p")))
            << true;
        // The counterpart of the blank value: a purpose of one space counts as missing, and a
        // disputed fact needs value, source and purpose just as a reported one does.
        QTest::newRow("disputed without purpose")
            << withOther(IdentityFixture::fact(QStringLiteral("disputed"), QStringLiteral("v"),
                                               QStringLiteral("s"), QStringLiteral(" ")))
            << false;
        QTest::newRow("reported without source")
            << withOther(IdentityFixture::fact(QStringLiteral("reported"), QStringLiteral("v"),
                                               QString(), QStringLiteral("p")))
            << false;
        // This and the next two rows pin the rule for the preferred name: it must be reported and
        // must not be blank. A complete disputed fact, fine for an occupation, is refused here.
        QTest::newRow("preferred name not asked")
            << withPreferred(IdentityFixture::fact(QStringLiteral("not_asked"))) << false;
        QTest::newRow("preferred name disputed")
            << withPreferred(IdentityFixture::fact(QStringLiteral("disputed"), QStringLiteral("v"),
                                                   QStringLiteral("s"), QStringLiteral("p")))
            << false;
        QTest::newRow("preferred name blank") << withPreferred(reported(QStringLiteral("  ")))
                                              << false;
        // Blanks around a name are accepted as typed. Validation does not trim them away, and the
        // round trip with "  pilot  " shows the same for what is stored.
        QTest::newRow("preferred name untrimmed")
            << withPreferred(reported(QStringLiteral("  Dana  "))) << true;

        // 1980 was a leap year, so 29 February exists. The row for 30 February has the right shape
        // but names no real day, which shows that the calendar is consulted and not just the
        // pattern.
        QTest::newRow("day") << withBirth(QStringLiteral("1980-02-29"), QStringLiteral("day")) << true;
        QTest::newRow("today") << withBirth(today.toString(QStringLiteral("yyyy-MM-dd")),
                                            QStringLiteral("day"))
                               << true;
        QTest::newRow("30 February") << withBirth(QStringLiteral("1981-02-30"), QStringLiteral("day"))
                                     << false;
        QTest::newRow("tomorrow") << withBirth(today.addDays(1).toString(QStringLiteral("yyyy-MM-dd")),
                                               QStringLiteral("day"))
                                  << false;
        // The form is exact: four, two and two digits with hyphens and nothing around them. A
        // leading blank or "2020-1-1" is refused even though a lenient parser could read a date
        // from it.
        QTest::newRow("leading blank") << withBirth(QStringLiteral(" 2020-01-01"), QStringLiteral("day"))
                                       << false;
        QTest::newRow("unpadded day") << withBirth(QStringLiteral("2020-1-1"), QStringLiteral("day"))
                                      << false;
        QTest::newRow("day precision with a year") << withBirth(QStringLiteral("1980"), QStringLiteral("day"))
                                                   << false;
        QTest::newRow("year") << withBirth(QStringLiteral("1980"), QStringLiteral("year")) << true;
        // The lowest year accepted; 0000 below it is refused. The upper end is the current year,
        // inclusive.
        QTest::newRow("year 0001") << withBirth(QStringLiteral("0001"), QStringLiteral("year")) << true;
        QTest::newRow("0000") << withBirth(QStringLiteral("0000"), QStringLiteral("year")) << false;
        QTest::newRow("this year") << withBirth(QString::number(today.year()), QStringLiteral("year"))
                                   << true;
        QTest::newRow("next year") << withBirth(QString::number(today.year() + 1), QStringLiteral("year"))
                                   << false;
        // Read as a number this would be 1980 and in range. It fails because a year must be
        // written with exactly four digits.
        QTest::newRow("year of five digits") << withBirth(QStringLiteral("01980"), QStringLiteral("year"))
                                             << false;
        QTest::newRow("precision month") << withBirth(QStringLiteral("1980"), QStringLiteral("month"))
                                         << false;
        QTest::newRow("precision Day") << withBirth(QStringLiteral("1980-01-01"), QStringLiteral("Day"))
                                       << false;
        // Only the precision is set on top of the valid facts, and "year" is a valid precision, so
        // the row fails on the missing date. The next one is its mirror: "1980" would be fine with
        // a precision of "year".
        QJsonObject precisionAlone = IdentityFixture::validFacts();
        precisionAlone.insert(QStringLiteral("birth_precision"), reported(QStringLiteral("year")));
        QTest::newRow("precision without date") << precisionAlone << false;
        QJsonObject dateAlone = IdentityFixture::validFacts();
        dateAlone.insert(QStringLiteral("birth_date"), reported(QStringLiteral("1980")));
        QTest::newRow("date without precision") << dateAlone << false;
        // Starts with both facts reported and then replaces the date with a complete disputed
        // fact. Each fact is acceptable alone; the pair is refused because a reported precision
        // needs a reported date.
        QJsonObject disputedDate = withBirth(QStringLiteral("sometime"), QStringLiteral("year"));
        disputedDate.insert(QStringLiteral("birth_date"),
                            IdentityFixture::fact(QStringLiteral("disputed"), QStringLiteral("sometime"),
                                                  QStringLiteral("s"), QStringLiteral("p")));
        QTest::newRow("reported precision beside disputed date") << disputedDate << false;

        QTest::newRow("email") << withEmail(QStringLiteral("reported"), QStringLiteral("a.b@example.org"))
                               << true;
        QTest::newRow("email without dot") << withEmail(QStringLiteral("reported"), QStringLiteral("a@example"))
                                           << false;
        QTest::newRow("email with blank") << withEmail(QStringLiteral("reported"), QStringLiteral("a b@c.d"))
                                          << false;
        QTest::newRow("email with two at signs")
            << withEmail(QStringLiteral("reported"), QStringLiteral("a@b@c.d")) << false;
        QTest::newRow("email ending in a dot")
            << withEmail(QStringLiteral("reported"), QStringLiteral("a@b.")) << false;
        // A disputed email may hold any text, here one that no address check would pass. Applying
        // the format check to every status would break this row.
        QTest::newRow("disputed non-address")
            << withEmail(QStringLiteral("disputed"), QStringLiteral("no address at all")) << true;
    }

    void validateFacts()
    {
        QFETCH(QJsonObject, facts);
        QFETCH(bool, valid);
        QCOMPARE(validatePersonFacts(facts), valid);
    }

    void canonicalUuid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("canonical");
        // WithoutBraces gives the canonical form: 36 characters, hyphens included, in lower case.
        // The other rows are this text with one change, apart from the null and empty ones.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QTest::newRow("lower case") << uuid << true;
        QTest::newRow("upper case") << uuid.toUpper() << false;
        QTest::newRow("braces") << QLatin1Char('{') + uuid + QLatin1Char('}') << false;
        // Correct in shape, length and case, yet refused: the null id cannot stand for a person.
        QTest::newRow("null") << QStringLiteral("00000000-0000-0000-0000-000000000000") << false;
        // remove() edits the string in place, so it works on a copy and leaves uuid intact for the
        // rows below.
        QTest::newRow("no hyphens") << QString(uuid).remove(QLatin1Char('-')) << false;
        QTest::newRow("trailing blank") << uuid + QLatin1Char(' ') << false;
        // A pattern ending in "$" can match just before a final line feed. This row makes sure
        // that the whole text is matched.
        QTest::newRow("trailing line feed") << uuid + QLatin1Char('\n') << false;
        QTest::newRow("empty") << QString() << false;
    }

    void canonicalUuid()
    {
        QFETCH(QString, text);
        QFETCH(bool, canonical);
        QCOMPARE(isCanonicalPersonUuid(text), canonical);
    }

    // What a user can check with sqlite3, grep and sha256sum after two saves.
    void twoRevisionsOfOnePerson()
    {
        Scene s = scene();
        QVERIFY(s.admin > 0);
        PersonMasterStore store(s.f->service());
        const QString name = QStringLiteral("Zebulon Quartermaine");
        QString uuid;
        // Filled beforehand so that the check after the save proves that success clears the error
        // text, and not merely that nobody wrote to it.
        QString error = QStringLiteral("stale");
        QVERIFY(store.savePerson(IdentityFixture::validFacts(name), QString(), 0, uuid, error));
        QVERIFY(error.isEmpty());
        QVERIFY(isCanonicalPersonUuid(uuid));
        QCOMPARE(uuid.size(), 36);
        QJsonObject second = IdentityFixture::validFacts(name);
        second.insert(QStringLiteral("occupation"), reported(QStringLiteral("  pilot  ")));
        QString again;
        // The base is the revision that the edit started from. Base 1 with a latest revision of 1
        // writes revision 2 under the same id, and the id comes back in the output argument.
        QVERIFY(store.savePerson(second, uuid, 1, again, error));
        QCOMPARE(again, uuid);

        // The fixture returns columns joined with "|" and rows joined with line feeds. Both
        // revisions must be there, as a save adds a row and leaves the earlier one in place. Each
        // names the account that saved it, by number and by uuid.
        QCOMPARE(s.f->rows(QStringLiteral("SELECT person_uuid, revision, saved_by_user_id, "
                                          "saved_by_account_uuid FROM office_person_versions "
                                          "ORDER BY revision")),
                 QStringLiteral("%1|1|%2|%3\n%1|2|%2|%3")
                     .arg(uuid, QString::number(s.admin), s.f->accountOf(s.admin)));
        // One audit row for each save, in the order of the saves. The note holds the person's id
        // and no typed facts.
        QCOMPARE(s.f->rows(QStringLiteral("SELECT entity_name, entity_id, action_type, "
                                          "performed_by, note FROM audit_log WHERE "
                                          "action_type='person_revision' ORDER BY audit_id")),
                 QStringLiteral("office_person_versions|1|person_revision|%1|%2\n"
                                "office_person_versions|2|person_revision|%1|%2")
                     .arg(QString::number(s.admin), uuid));

        // Nothing typed is stored in the clear.
        QProcess grep;
        grep.start(QStringLiteral("grep"), {QStringLiteral("-c"), name, s.f->path()});
        QVERIFY(grep.waitForFinished(-1));
        // With -c, grep prints the number of matching lines and exits with status 1 when there are
        // none. That is why the test reads the output and not the exit code. Had grep failed to
        // write anything, the empty text would differ from "0" and fail as well.
        QCOMPARE(QString::fromUtf8(grep.readAllStandardOutput()).trimmed(), QStringLiteral("0"));

        QJsonObject latest;
        // Without a revision argument the latest one is loaded. The comparison covers the whole
        // object, so an added member fails here too.
        QVERIFY(store.loadPerson(uuid, latest, error));
        QCOMPARE(latest,
                 (QJsonObject{{"contract", "native-person-1"}, {"person_uuid", uuid},
                              {"revision", 2}, {"facts", second}}));
        // Stored untrimmed.
        QCOMPARE(QJsonValue(latest["facts"])["occupation"]["value"].toString(), QStringLiteral("  pilot  "));
        QJsonObject first;
        QVERIFY(store.loadPerson(uuid, first, error, 1));
        QCOMPARE(first["revision"].toInt(), 1);
        QCOMPARE(first["facts"].toObject(), IdentityFixture::validFacts(name));
        // Holds a leftover member on purpose: a failed load has to empty the object, so that a
        // caller who ignores the result does not go on with old data.
        QJsonObject missing{{"stale", 1}};
        QVERIFY(!store.loadPerson(uuid, missing, error, 3));
        QCOMPARE(error, kFailedPersonMasterStore);
        QVERIFY(missing.isEmpty());
        // A negative revision is an error and is not taken as a request for the latest one.
        QVERIFY(!store.loadPerson(uuid, missing, error, -1));
        QVERIFY(!store.loadPerson(QUuid::createUuid().toString(QUuid::WithoutBraces), missing, error));

        QJsonArray people;
        QVERIFY(store.listPeople(people, error, 0));
        // One entry for the person, not one for each revision, with the name taken from the latest
        // facts.
        QCOMPARE(people, (QJsonArray{QJsonObject{{"person_uuid", uuid}, {"revision", 2}, {"name", name}}}));

        // Revisions are never changed or deleted, whoever tries.
        QCOMPARE(s.f->exec(QStringLiteral("UPDATE office_person_versions SET revision=7")),
                 QStringLiteral("Person revisions cannot be overwritten"));
        QCOMPARE(s.f->exec(QStringLiteral("DELETE FROM office_person_versions")),
                 QStringLiteral("Person revisions cannot be deleted"));
    }

    // Another key folder stands for another user account: every read fails, the file is untouched.
    void anotherKeyFails()
    {
        Scene s = scene();
        QVERIFY(s.admin > 0);
        QString uuid;
        {
            // The person and the link are written while the right key is in place, so the failures
            // below cannot come from missing rows.
            PersonMasterStore store(s.f->service());
            uuid = save(store, IdentityFixture::validFacts());
            QVERIFY(!uuid.isEmpty());
            QString error;
            QVERIFY(store.linkPersonToCase(uuid, 1, s.incident, s.first, error));
        }
        // Taken after the last intended write. The comparison at the end proves that the refused
        // calls, linking among them, changed no byte of the file.
        const QString digest = s.f->fileDigest();
        QTemporaryDir otherKeys;
        QVERIFY(otherKeys.isValid());
        qputenv("KESTRILON_KEY_DIR", otherKeys.path().toUtf8());
        // A key of its own in the other folder: it exists, it is only not this profile's key.
        QVERIFY(UserSeal::seal(QByteArray("x")).has_value());
        {
            PersonMasterStore store(s.f->service());
            QString error;
            QJsonObject object;
            QJsonArray array;
            QVERIFY(!store.loadPerson(uuid, object, error));
            QCOMPARE(error, kFailedPersonMasterStore);
            QVERIFY(!store.listPeople(array, error, 0));
            QCOMPARE(error, kFailedPersonMasterStore);
            QVERIFY(!store.loadCasePersonLink(s.incident, s.first, object, error));
            QCOMPARE(error, kFailedPersonMasterStore);
            QVERIFY(object.isEmpty());
            // Linking is refused as well, even though the person, the revision and the second
            // participant all exist. Without the key that sealed the profile, the link is not
            // made.
            QVERIFY(!store.linkPersonToCase(uuid, 1, s.incident, s.second, error));
            QCOMPARE(error, kFailedPersonMasterStore);
        }
        // The variable belongs to the whole process, so it is set back to the scene's own key
        // folder before the test ends.
        qputenv("KESTRILON_KEY_DIR", s.f->keyFolder().toUtf8());
        QCOMPARE(s.f->fileDigest(), digest);
    }

    void saveRefusals_data()
    {
        QTest::addColumn<QJsonObject>("facts");
        QTest::addColumn<int>("uuidKind"); // 0 none, 1 existing, 2 upper, 3 braces, 4 unknown
        // Qt Test accepts only values of the declared column type, which is why the bases are
        // written with a "u" suffix. A plain 1 would be an int and abort the run.
        QTest::addColumn<uint>("base");

        const QJsonObject facts = IdentityFixture::validFacts();
        // An empty id asks for a new person and goes with base 0 only; the id of an existing
        // person needs the revision that the edit started from. This row and the next break that
        // pairing from either side.
        QTest::newRow("empty id with base 1") << facts << 0 << 1u;
        QTest::newRow("id with base 0") << facts << 1 << 0u;
        QTest::newRow("base 1,000,000,000") << facts << 1 << 1000000000u;
        // The conversion wraps to 4294967295, the value the store receives when a caller passes -1
        // as an unsigned base.
        QTest::newRow("negative base") << facts << 1 << uint(-1);
        QTest::newRow("id in upper case") << facts << 2 << 1u;
        QTest::newRow("id in braces") << facts << 3 << 1u;
        QTest::newRow("base no longer the latest") << facts << 1 << 0u;
        QTest::newRow("base ahead of the latest") << facts << 1 << 2u;
        QTest::newRow("unknown person with base 1") << facts << 4 << 1u;
        // Empty id and base 0 are right for a new person, so the facts are the only thing left to
        // refuse.
        QTest::newRow("invalid facts") << emptyPersonFacts() << 0 << 0u;
    }

    void saveRefusals()
    {
        QFETCH(QJsonObject, facts);
        QFETCH(int, uuidKind);
        QFETCH(uint, base);
        Scene s = scene();
        QVERIFY(s.admin > 0);
        PersonMasterStore store(s.f->service());
        const QString existing = save(store, IdentityFixture::validFacts());
        QVERIFY(!existing.isEmpty());
        // The list is indexed by uuidKind, so its order has to match the numbers explained beside
        // that column.
        const QString uuid = QStringList{QString(), existing, existing.toUpper(),
                                         QLatin1Char('{') + existing + QLatin1Char('}'),
                                         QUuid::createUuid().toString(QUuid::WithoutBraces)}
                                 .at(uuidKind);
        // Taken after the existing person is saved. The later comparison then covers every effect
        // of the refused call, including audit rows.
        const QString before = s.f->dump();
        QString saved = QStringLiteral("stale");
        QString error;
        QVERIFY(!store.savePerson(facts, uuid, base, saved, error));
        QCOMPARE(error, kFailedPersonMasterStore);
        QVERIFY(saved.isEmpty());
        QCOMPARE(s.f->dump(), before);
    }

    // Two directory windows save from the same base: the first commits, the second writes nothing.
    void twoSavesFromOneBase()
    {
        Scene s = scene();
        QVERIFY(s.admin > 0);
        PersonMasterStore one(s.f->service());
        PersonMasterStore two(s.f->service());
        const QString uuid = save(one, IdentityFixture::validFacts());
        QVERIFY(!uuid.isEmpty());
        QString saved;
        QString error;
        QVERIFY(one.savePerson(IdentityFixture::validFacts(QStringLiteral("First")), uuid, 1, saved,
                               error));
        // The second store still passes base 1 while the latest revision is now 2, so its save is
        // refused instead of overwriting or stacking on the first. Base and latest are compared at
        // the time of saving, not when the store is created.
        QVERIFY(!two.savePerson(IdentityFixture::validFacts(QStringLiteral("Second")), uuid, 1,
                                saved, error));
        QCOMPARE(error, kFailedPersonMasterStore);
        QCOMPARE(s.f->scalar(QStringLiteral("SELECT MAX(revision) FROM office_person_versions")),
                 QStringLiteral("2"));
        // One row for the first save and one for the revision "First". The refused save must leave
        // no audit row behind.
        QCOMPARE(s.f->scalar(QStringLiteral("SELECT COUNT(*) FROM audit_log WHERE "
                                            "action_type='person_revision'")),
                 QStringLiteral("2"));
        QJsonObject latest;
        QVERIFY(two.loadPerson(uuid, latest, error));
        QCOMPARE(QJsonValue(latest["facts"])["preferred_name"]["value"].toString(), QStringLiteral("First"));
    }

    void link()
    {
        Scene s = scene();
        QVERIFY(s.admin > 0);
        PersonMasterStore store(s.f->service());
        const QString uuid = save(store, IdentityFixture::validFacts());
        QString saved;
        QString error;
        // Gives the person two revisions, so that there is an outdated one to refuse further down.
        QVERIFY(store.savePerson(IdentityFixture::validFacts(QStringLiteral("Revised")), uuid, 1,
                                 saved, error));

        QJsonArray unlinked;
        QVERIFY(store.listUnlinkedCasePersons(unlinked, error, s.incident));
        QCOMPARE(unlinked, (QJsonArray{QJsonObject{{"case_person_id", s.first}, {"name", "Dana Example"}},
                                       QJsonObject{{"case_person_id", s.second}, {"name", "Eli Other"}}}));
        // A participant without a link is a normal answer: the call succeeds and empties the
        // object. Callers have to tell three cases apart: false for an error, true with an empty
        // object for no link, and true with members for a link.
        QJsonObject link{{"stale", true}};
        QVERIFY(store.loadCasePersonLink(s.incident, s.first, link, error));
        QVERIFY(error.isEmpty());
        QVERIFY(link.isEmpty());

        // Only the latest revision can be linked.
        QVERIFY(!store.linkPersonToCase(uuid, 1, s.incident, s.first, error));
        QCOMPARE(error, kFailedPersonMasterStore);
        QVERIFY(store.linkPersonToCase(uuid, 2, s.incident, s.first, error));
        QVERIFY(error.isEmpty());
        QCOMPARE(s.f->rows(QStringLiteral("SELECT case_person_id, incident_id, person_uuid, "
                                          "person_revision, linked_by_user_id, linked_by_account_uuid "
                                          "FROM office_person_case_links")),
                 QStringLiteral("%1|%2|%3|2|%4|%5")
                     .arg(QString::number(s.first), QString::number(s.incident), uuid,
                          QString::number(s.admin), s.f->accountOf(s.admin)));
        QCOMPARE(s.f->rows(QStringLiteral("SELECT entity_name, entity_id, performed_by, note FROM "
                                          "audit_log WHERE action_type='explicit_case_link'")),
                 QStringLiteral("office_person_versions|2|%1|%2").arg(QString::number(s.admin), uuid));

        // A third revision later: the link keeps pointing at revision 2 and says a newer one exists.
        QVERIFY(store.savePerson(IdentityFixture::validFacts(QStringLiteral("Third")), uuid, 2, saved,
                                 error));
        // The facts come from the linked revision, "Revised", not from the latest one, "Third".
        // latest_revision is how a caller learns that 3 now exists while the link stays at 2.
        QVERIFY(store.loadCasePersonLink(s.incident, s.first, link, error));
        QCOMPARE(link["revision"].toInt(), 2);
        QCOMPARE(link["latest_revision"].toInt(), 3);
        QCOMPARE(QJsonValue(link["facts"])["preferred_name"]["value"].toString(), QStringLiteral("Revised"));
        QCOMPARE(link["incident_id"].toInt(), s.incident);
        QCOMPARE(link["case_person_id"].toInt(), s.first);
        QCOMPARE(link["saved_by_account_uuid"].toString(), s.f->accountOf(s.admin));
        QCOMPARE(link["saved_at"].toString(),
                 s.f->scalar(QStringLiteral("SELECT saved_at FROM office_person_versions WHERE revision=2")));
        // Pins the number of members. Some of them are not compared by name above, so this is the
        // line that notices when one is added or dropped.
        QCOMPARE(link.size(), 9);

        QVERIFY(store.listUnlinkedCasePersons(unlinked, error, s.incident));
        QCOMPARE(unlinked, (QJsonArray{QJsonObject{{"case_person_id", s.second}, {"name", "Eli Other"}}}));

        // An already linked participant: no second link and no audit row.
        const QString before = s.f->dump();
        // Revision 3 is the latest at this point, so the existing link is the only reason for the
        // refusal.
        QVERIFY(!store.linkPersonToCase(uuid, 3, s.incident, s.first, error));
        QCOMPARE(error, kFailedPersonMasterStore);
        QCOMPARE(s.f->dump(), before);

        QCOMPARE(s.f->exec(QStringLiteral("UPDATE office_person_case_links SET person_revision=3")),
                 QStringLiteral("Person case links cannot be overwritten"));
        QCOMPARE(s.f->exec(QStringLiteral("DELETE FROM office_person_case_links")),
                 QStringLiteral("Person case links cannot be deleted"));

        // One person may be linked to several participants, and each link keeps the revision that
        // was latest when it was made: 2 for the first, 3 for the second. It is the participant
        // that can have only one link.
        QVERIFY(store.linkPersonToCase(uuid, 3, s.incident, s.second, error));
        QJsonArray links;
        QVERIFY(store.listCaseLinks(uuid, links, error));
        QCOMPARE(links, (QJsonArray{QJsonObject{{"incident_id", s.incident}, {"case_person_id", s.first},
                                                {"person_revision", 2}},
                                    QJsonObject{{"incident_id", s.incident}, {"case_person_id", s.second},
                                                {"person_revision", 3}}}));
        // An id nobody has yields success with an empty list. loadPerson() treats the same id as
        // an error.
        QVERIFY(store.listCaseLinks(QUuid::createUuid().toString(QUuid::WithoutBraces), links, error));
        QVERIFY(links.isEmpty());

        // A participant moved to another incident behind the store's back spoils every link list.
        const int other = s.f->addIncident(QStringLiteral("C-2"));
        QVERIFY(s.f->exec(QStringLiteral("UPDATE case_persons SET incident_id=%1 WHERE case_person_id=%2")
                              .arg(other)
                              .arg(s.second))
                    .isEmpty());
        // The link to the first participant is still intact, yet the list fails as a whole and
        // comes back empty. A shortened list would hide from the caller that something does not
        // add up.
        QVERIFY(!store.listCaseLinks(uuid, links, error));
        QCOMPARE(error, kFailedPersonMasterStore);
        QVERIFY(links.isEmpty());
        // Its link names the old incident: it is not the participant's link in either.
        QVERIFY(!store.loadCasePersonLink(other, s.second, link, error));
        QVERIFY(!store.loadCasePersonLink(s.incident, s.second, link, error));
        QVERIFY(link.isEmpty());
    }

    void linkRefusals_data()
    {
        // The numbers are matched by the switch in linkRefusals(); a new row needs its own case
        // there, or it would test the unchanged, valid call.
        QTest::addColumn<int>("kind");
        QTest::newRow("participant of another incident") << 0;
        QTest::newRow("incident 0") << 1;
        QTest::newRow("participant 0") << 2;
        QTest::newRow("unknown participant") << 3;
        QTest::newRow("id in upper case") << 4;
        QTest::newRow("unknown person") << 5;
        QTest::newRow("revision ahead") << 6;
    }

    void linkRefusals()
    {
        QFETCH(int, kind);
        Scene s = scene();
        QVERIFY(s.admin > 0);
        PersonMasterStore store(s.f->service());
        const QString uuid = save(store, IdentityFixture::validFacts());
        const int otherIncident = s.f->addIncident(QStringLiteral("C-2"));
        // A real participant of a second incident. For kind 0, person, incident and participant
        // all exist, and only the combination is wrong.
        const int foreign = s.f->addCasePerson(otherIncident, QStringLiteral("F"), QStringLiteral("G"));
        // The four values start as a call that would succeed. Each kind then spoils exactly one of
        // them, so a refusal can be traced to that value.
        QString target = uuid;
        int revision = 1;
        int incident = s.incident;
        int participant = s.first;
        switch (kind) {
        case 0: participant = foreign; break;
        case 1: incident = 0; break;
        case 2: participant = 0; break;
        // An id 100 past the participant added last, so no row has it.
        case 3: participant = foreign + 100; break;
        case 4: target = uuid.toUpper(); break;
        case 5: target = QUuid::createUuid().toString(QUuid::WithoutBraces); break;
        case 6: revision = 2; break;
        }
        const QString before = s.f->dump();
        QString error;
        QVERIFY(!store.linkPersonToCase(target, revision, incident, participant, error));
        QCOMPARE(error, kFailedPersonMasterStore);
        QCOMPARE(s.f->dump(), before);
        QJsonObject link;
        // Reading applies the same rule as linking: a participant is looked up together with the
        // incident, and a mismatch is an error, not an empty answer.
        QVERIFY(!store.loadCasePersonLink(s.incident, foreign, link, error));
        QCOMPARE(error, kFailedPersonMasterStore);
    }

    void listPeoplePages()
    {
        Scene s = scene();
        QVERIFY(s.admin > 0);
        PersonMasterStore store(s.f->service());
        QStringList uuids;
        // A page holds 100 people, so 101 is the smallest number that spills over: 100 at offset 0
        // and 1 at offset 100.
        for (int i = 0; i < 101; ++i) {
            const QString uuid = save(store, IdentityFixture::validFacts(QStringLiteral("P%1").arg(i)));
            QVERIFY(!uuid.isEmpty());
            uuids.append(uuid);
        }
        // One newer revision: the page lists people, not revisions.
        QString saved;
        QString error;
        // There are now 102 rows for 101 people. Had revisions been listed, the second page would
        // hold 2 entries instead of 1.
        QVERIFY(store.savePerson(IdentityFixture::validFacts(QStringLiteral("P0 again")), uuids.first(),
                                 1, saved, error));
        // Remembered before the sort, because afterwards first() is the smallest id and no longer
        // that of P0.
        const QString revised = uuids.first();
        // The directory is ordered by id, and ids are random, so the order of saving says nothing
        // about the order of the pages. Comparing against the sorted list also shows that no one
        // is skipped or repeated where the pages meet.
        std::sort(uuids.begin(), uuids.end());
        QJsonArray all;
        for (int offset : {0, 100}) {
            QJsonArray page;
            QVERIFY(store.listPeople(page, error, offset));
            QCOMPARE(page.size(), offset == 0 ? 100 : 1);
            for (const QJsonValue &entry : qAsConst(page))
                all.append(entry);
        }
        for (int i = 0; i < 101; ++i) {
            const QJsonObject entry = all.at(i).toObject();
            QCOMPARE(entry["person_uuid"].toString(), uuids.at(i));
            const bool isRevised = uuids.at(i) == revised;
            QCOMPARE(entry["revision"].toInt(), isRevised ? 2 : 1);
            if (isRevised)
                QCOMPARE(entry["name"].toString(), QStringLiteral("P0 again"));
        }
        QJsonArray page;
        // An offset just past the last person is a valid, empty page, so a caller can page until
        // nothing comes back. A negative offset is an error.
        QVERIFY(store.listPeople(page, error, 101));
        QVERIFY(page.isEmpty());
        QVERIFY(error.isEmpty());
        QVERIFY(!store.listPeople(page, error, -1));
        QCOMPARE(error, kFailedPersonMasterStore);
    }

    // Rows that do not hold what they claim: the read that meets one fails, a page as a whole.
    void damagedRows_data()
    {
        QTest::addColumn<QByteArray>("profile");
        // Tells whether the reads must succeed. It is not only about sealing: the row "other
        // contract" is sealed correctly and still has false here.
        QTest::addColumn<bool>("sealed");

        const QString uuid = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
        // Builds the bytes of a stored profile, correct by default, and applies the changes on
        // top. A null value means that the member is removed, which is how "facts missing" is
        // made.
        auto record = [&](const QJsonObject &changes) {
            QJsonObject r{{"contract", "native-person-1"}, {"person_uuid", uuid}, {"revision", 1},
                          {"facts", IdentityFixture::validFacts()}};
            for (auto it = changes.begin(); it != changes.end(); ++it) {
                if (it.value().isUndefined() || it.value().isNull())
                    r.remove(it.key());
                else
                    r.insert(it.key(), it.value());
            }
            return QJsonDocument(r).toJson(QJsonDocument::Compact);
        };
        QTest::newRow("sound") << record({}) << true;
        QTest::newRow("other contract") << record({{"contract", "native-person-2"}}) << false;
        // The sealed content names another person than the row that holds it. Content and row must
        // agree on person and revision, so a blob copied from one row to another is not accepted.
        QTest::newRow("other person") << record({{"person_uuid", "aaaaaaaa-0000-4000-8000-000000000002"}})
                                      << false;
        QTest::newRow("other revision") << record({{"revision", 2}}) << false;
        QTest::newRow("revision as text") << record({{"revision", "1"}}) << false;
        QTest::newRow("fifth member") << record({{"extra", 1}}) << false;
        QTest::newRow("facts missing") << record({{"facts", QJsonValue::Null}}) << false;
        // Facts are validated again on reading. Correct sealing and a correct envelope are not
        // enough.
        QTest::newRow("facts invalid") << record({{"facts", emptyPersonFacts()}}) << false;
        QTest::newRow("not JSON") << QByteArray("{\"contract\":") << false;
        QTest::newRow("array") << QByteArray("[]") << false;
        // The same bytes as in the row "sound", but stored without sealing. damagedRows()
        // recognises this case by its name, so the name must be changed in both places or in
        // neither.
        QTest::newRow("stored unsealed") << record({}) << false;
    }

    void damagedRows()
    {
        QFETCH(QByteArray, profile);
        QFETCH(bool, sealed);
        Scene s = scene();
        QVERIFY(s.admin > 0);
        PersonMasterStore store(s.f->service());
        // One intact person beside the inserted one. It shows that a page with a damaged row
        // returns nothing, not just the readable part.
        QVERIFY(!save(store, IdentityFixture::validFacts()).isEmpty());
        const bool unsealed = QString::fromLatin1(QTest::currentDataTag()) == "stored unsealed";
        const QByteArray blob = unsealed ? profile : protectPersonProfile(profile, true);
        QVERIFY(!blob.isEmpty());
        // Written with plain SQL because the store would refuse such content. X'...' is a blob
        // literal, which needs the bytes in hexadecimal.
        QVERIFY(s.f->exec(QStringLiteral("INSERT INTO office_person_versions(person_uuid, revision, "
                                         "protected_profile, saved_by_user_id, saved_by_account_uuid) "
                                         "VALUES('aaaaaaaa-0000-4000-8000-000000000001', 1, X'%1', %2, '%3')")
                              .arg(QString::fromLatin1(blob.toHex()), QString::number(s.admin),
                                   s.f->accountOf(s.admin)))
                    .isEmpty());
        QJsonObject person;
        QString error;
        QCOMPARE(store.loadPerson(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"), person, error),
                 sealed);
        QCOMPARE(person.isEmpty(), !sealed);
        QJsonArray page;
        QCOMPARE(store.listPeople(page, error, 0), sealed);
        // Two people when the inserted row is sound, the saved one and the inserted one. Otherwise
        // 0, although the saved person alone could be read.
        QCOMPARE(page.size(), sealed ? 2 : 0);
        QCOMPARE(error, sealed ? QString() : kFailedPersonMasterStore);
    }

    void profileSizeBound()
    {
        Scene s = scene();
        QVERIFY(s.admin > 0);
        PersonMasterStore store(s.f->service());
        QVERIFY(!save(store, IdentityFixture::validFacts()).isEmpty());
        const QString uuid = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
        // A sealed blob one byte over the bound is never opened, whatever it holds.
        QByteArray oversized = QByteArray(PersonMasterStore::maximumProfileBytes + 1, 'x');
        QVERIFY(s.f->exec(QStringLiteral("INSERT INTO office_person_versions(person_uuid, revision, "
                                         "protected_profile, saved_by_user_id, saved_by_account_uuid) "
                                         "VALUES('%1', 1, X'%2', %3, '%4')")
                              .arg(uuid, QString::fromLatin1(oversized.toHex()),
                                   QString::number(s.admin), s.f->accountOf(s.admin)))
                    .isEmpty());
        QJsonObject person;
        QString error;
        QVERIFY(!store.loadPerson(uuid, person, error));
        QJsonArray page;
        QVERIFY(!store.listPeople(page, error, 0));
    }

    // Facts at every limit, in characters that serialise long, still save and read back.
    void fullProfileRoundTrip_data()
    {
        // Only the first unit of this text is used as the fill, so it has to be a character that
        // fits into one UTF-16 unit.
        QTest::addColumn<QString>("fill");
        QTest::newRow("ASCII") << QStringLiteral("w");
        QTest::newRow("U+007F") << QStringLiteral("\x7f");
        // One unit for the limits but three bytes in UTF-8. The next row grows in another way:
        // JSON writes a quote as a backslash and a quote, two bytes for one unit.
        QTest::newRow("three-byte UTF-8") << QString(QChar(0x20ac));
        QTest::newRow("quote") << QStringLiteral("\"");
    }

    void fullProfileRoundTrip()
    {
        QFETCH(QString, fill);
        Scene s = scene();
        QVERIFY(s.admin > 0);
        PersonMasterStore store(s.f->service());
        const QJsonObject facts = factsAtLimits(fill.at(0));
        // Checked separately, so that a failing save below points to the size or the storage of
        // the profile and not to invalid facts.
        QVERIFY(validatePersonFacts(facts));
        QString uuid;
        QString error;
        QVERIFY(store.savePerson(facts, QString(), 0, uuid, error));
        QJsonObject person;
        QVERIFY(store.loadPerson(uuid, person, error));
        QCOMPARE(person["facts"].toObject(), facts);
        // The test saves a single revision, so there is one blob to measure. For a blob, length()
        // counts bytes, the unit of the bound. If the limits on facts are raised, this line shows
        // whether the bound still fits.
        QVERIFY(s.f->scalar(QStringLiteral("SELECT length(protected_profile) FROM office_person_versions"))
                    .toInt()
                <= PersonMasterStore::maximumProfileBytes);
    }

    // Who may do anything at all: every operation of a refused session fails before a statement.
    void sessions_data()
    {
        // The part before the first hyphen is the login; what follows names a change made after
        // sign-in. An empty text means that nobody signs in.
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("administrator") << "ada" << true;
        QTest::newRow("examiner") << "eve" << true;
        QTest::newRow("reviewer") << "rex" << false;
        QTest::newRow("supervisor") << "sue" << false;
        QTest::newRow("nobody signed in") << "" << false;
        QTest::newRow("examiner deactivated after sign-in") << "eve-deactivated" << false;
        QTest::newRow("examiner role withdrawn after sign-in") << "eve-withdrawn" << false;
        QTest::newRow("signed out") << "eve-signed-out" << false;
    }

    void sessions()
    {
        QFETCH(QString, who);
        QFETCH(bool, allowed);
        Scene s = scene();
        QVERIFY(s.admin > 0);
        const int eve = s.f->addUser(QStringLiteral("eve"), {QStringLiteral("examiner")});
        QVERIFY(s.f->addUser(QStringLiteral("rex"), {QStringLiteral("reviewer")}) > 0);
        QVERIFY(s.f->addUser(QStringLiteral("sue"), {QStringLiteral("supervisor")}) > 0);
        QString uuid;
        {
            // The administrator saves and links first, so the reads below have something to find.
            // Without it an allowed session could fail for lack of data.
            PersonMasterStore store(s.f->service());
            uuid = save(store, IdentityFixture::validFacts());
            QString error;
            QVERIFY(store.linkPersonToCase(uuid, 1, s.incident, s.first, error));
        }
        // "eve-deactivated" gives "eve", "rex" stays "rex", and the empty text stays empty and
        // leads to a sign-out.
        const QString login = who.section(QLatin1Char('-'), 0, 0);
        if (login.isEmpty())
            QVERIFY(s.f->service()->signOut().ok);
        else
            QCOMPARE(s.f->signIn(login), QString());
        // Done after sign-in on purpose: the session was valid when it began. The store has to
        // judge the account as it is at the time of the call, not as it was at sign-in. The
        // withdrawn role below tests the same for roles.
        if (who.endsWith(QLatin1String("deactivated")))
            QVERIFY(s.f->exec(QStringLiteral("UPDATE workflow_users SET active_flag=0 WHERE "
                                             "workflow_user_id=%1").arg(eve)).isEmpty());
        if (who.endsWith(QLatin1String("withdrawn")))
            QVERIFY(s.f->exec(QStringLiteral("UPDATE workflow_user_roles SET active_flag=0 WHERE "
                                             "workflow_user_id=%1").arg(eve)).isEmpty());
        if (who.endsWith(QLatin1String("signed-out")))
            QVERIFY(s.f->service()->signOut().ok);

        PersonMasterStore store(s.f->service());
        // Taken after the account changes, so that a difference can only come from the store's own
        // calls.
        const QString before = s.f->dump();
        QString error;
        QJsonObject object;
        QJsonArray array;
        QString saved;
        // A braced list is evaluated from left to right, so the calls run in the order written.
        // The two writes come last; before them the reads see the state set up above.
        const QList<bool> results{
            store.listUnlinkedCasePersons(array, error, s.incident),
            store.loadCasePersonLink(s.incident, s.first, object, error),
            store.listCaseLinks(uuid, array, error),
            store.listPeople(array, error, 0),
            store.loadPerson(uuid, object, error),
            store.savePerson(IdentityFixture::validFacts(QStringLiteral("New")), QString(), 0, saved, error),
            store.linkPersonToCase(uuid, 1, s.incident, s.second, error)};
        for (bool result : results)
            QCOMPARE(result, allowed);
        // The calls share one error variable, so this is the text left by the last of them,
        // linkPersonToCase().
        QCOMPARE(error, allowed ? QString() : kFailedPersonMasterStore);
        if (!allowed) {
            QCOMPARE(s.f->dump(), before);
            QVERIFY(array.isEmpty());
            QVERIFY(object.isEmpty());
            QVERIFY(saved.isEmpty());
        } else {
            // The newest link row belongs to the session under test; the older one was written by
            // the administrator during setup. Ordering downwards picks the newer one.
            QCOMPARE(s.f->scalar(QStringLiteral("SELECT performed_by FROM audit_log WHERE "
                                                "action_type='explicit_case_link' ORDER BY audit_id DESC")),
                     QString::number(login == QLatin1String("eve") ? eve : s.admin));
        }
    }

    // The setup session offered before any account has a password carries every role and is
    // still refused: nothing can be attributed to it.
    void developerBypassRefused()
    {
        // Uses a bare fixture instead of scene(), which adds an account and signs it in. The setup
        // session is offered only before that point.
        IdentityFixture f;
        QVERIFY(f.isValid());
        // The incident and its participant exist, so the refused listing below cannot be blamed on
        // missing data.
        const int incident = f.addIncident();
        QVERIFY(incident > 0);
        QVERIFY(f.addCasePerson(incident, QStringLiteral("A"), QStringLiteral("B")) > 0);
        const WorkflowResult bypass = f.service()->login(QString(), QString(), true);
        QVERIFY2(bypass.ok, qPrintable(bypass.message));
        WorkflowSession session;
        QVERIFY(f.service()->currentSession(session).ok);
        QVERIFY(session.developerBypass);
        // Shows that the general role check lets this session through, even as an administrator.
        // The refusals that follow therefore come from the store's own rule on the setup session;
        // relying on roles alone would let it save.
        QVERIFY(f.service()->authorize(QStringLiteral("person master"), {QStringLiteral("admin")}).ok);

        PersonMasterStore store(f.service());
        const QString before = f.dump();
        QString error;
        QJsonArray array;
        QString saved;
        QVERIFY(!store.listUnlinkedCasePersons(array, error, incident));
        QCOMPARE(error, kFailedPersonMasterStore);
        QVERIFY(!store.listPeople(array, error, 0));
        QCOMPARE(error, kFailedPersonMasterStore);
        QVERIFY(!store.savePerson(IdentityFixture::validFacts(), QString(), 0, saved, error));
        QCOMPARE(error, kFailedPersonMasterStore);
        QCOMPARE(f.dump(), before);
        QCOMPARE(rowCount(f, QStringLiteral("office_person_versions")), 0);
    }
};

// Supplies main() with an application object that needs no display. The class has Q_OBJECT and is
// defined in this source file, so its generated moc code has to be included after it.
QTEST_GUILESS_MAIN(tst_PersonMasterStore)
#include "tst_PersonMasterStore.moc"
