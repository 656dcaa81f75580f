/*
 * Turns stored JSON records into multi-line display text. Both public functions collect their
 * lines through addLine, which translates the label but takes the value ready for display, so
 * codes are labelled and ids isolated before they reach it. An absent or non-string member reads
 * as empty text, so an incomplete record still gives a readable result.
 */
#include "next/workspace/RecordFieldsText.h"

#include "evidence/InterfaceText.h"

#include <QStringList>

namespace KestrilonNext {

namespace {

QString member(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

// An id, digest or time keeps its own order among right-to-left words.
QString isolated(const QString &text)
{
    // U+2066 opens a left-to-right isolate and U+2069 closes it; without the closing mark the
    // forced direction would run on through the paragraph.
    return QChar(0x2066) + text + QChar(0x2069);
}

void addLine(QStringList &lines, const char *label, const QString &value)
{
    lines << interfaceText(label) + QStringLiteral(": ") + value;
}

void addOptional(QStringList &lines, const char *label, const QJsonObject &record, const char *key)
{
    // Trimming only decides whether the line appears; a value that is shown keeps its own spaces.
    const QString value = member(record, key);
    if (!value.trimmed().isEmpty())
        addLine(lines, label, value);
}

QString codeLabel(const QString &code)
{
    // An empty code gets a label of its own, so the line does not end blank after the colon.
    return code.isEmpty() ? interfaceText("Not recorded") : trInterfaceText(code);
}

QString reviewKind(const QString &kind)
{
    if (kind == QLatin1String("wording"))
        return interfaceText("Wording");
    if (kind == QLatin1String("comprehension"))
        return interfaceText("Comprehension");
    return codeLabel(kind);
}

QString reviewBlock(const QJsonObject &review)
{
    QStringList lines;
    // The presence of "contract", not its value, selects the layout. Without it the review has a
    // yes/no "understood" in place of a kind, decision and note.
    if (!review.contains(QStringLiteral("contract"))) {
        lines << interfaceText("Combined wording and comprehension review (historical)");
        addLine(lines, "Reviewer", member(review, "reviewer"));
        addLine(lines, "Understood",
                review.value(QStringLiteral("understood")).toBool() ? interfaceText("yes") : interfaceText("no"));
    } else {
        addLine(lines, "Kind", reviewKind(member(review, "kind")));
        addLine(lines, "Decision", codeLabel(member(review, "decision")));
        addLine(lines, "Reviewer", member(review, "reviewer"));
        addLine(lines, "Note", member(review, "note"));
    }
    addLine(lines, "Reviewed at", isolated(member(review, "reviewed_at")));
    addLine(lines, "Wording digest", isolated(member(review, "wording_digest")));
    if (review.contains(QStringLiteral("dependency_digest")))
        addLine(lines, "Dependency digest", isolated(member(review, "dependency_digest")));
    if (review.contains(QStringLiteral("id")))
        addLine(lines, "ID", isolated(member(review, "id")));
    return lines.join(QLatin1Char('\n'));
}

}

QString personFieldsText(const QJsonObject &person)
{
    QStringList lines;
    addLine(lines, "Full name", member(person, "name"));
    addLine(lines, "Language / comprehension", member(person, "language"));
    addOptional(lines, "Birth date / precision", person, "birth");
    addOptional(lines, "Occupation / functional background", person, "occupation");
    addOptional(lines, "Contact — if needed", person, "contact");
    addOptional(lines, "Relevant background, sources, accommodations and limitations", person, "background");
    // A record without "source" gets no line here, while an empty source shows "Not recorded"
    // through codeLabel.
    if (person.contains(QStringLiteral("source"))) {
        const QString source = member(person, "source");
        addLine(lines, "Entry source",
                source == QLatin1String("operator_entry_unverified") ? interfaceText("Operator entry, unverified")
                                                                     : codeLabel(source));
    }
    addLine(lines, "ID", isolated(member(person, "id")));
    return lines.join(QLatin1Char('\n'));
}

QString reviewHistoryText(const QJsonArray &reviews)
{
    if (reviews.isEmpty())
        return interfaceText("No review recorded yet.");
    QStringList blocks;
    // Nothing is sorted here, so the oldest-first order has to come from the caller's array.
    for (const QJsonValue &value : reviews)
        blocks << reviewBlock(value.toObject());
    return blocks.join(QStringLiteral("\n\n"));
}

}
