#pragma once

#include <QString>
#include <QVector>

class ClassicDatabase;

// The question-set rules of the question catalogue, apart from its widgets.
class QuestionSetRules
{
public:
    // The level of a new entry: the set's highest level + 1, 1 for an empty set, so that level
    // order is storage order.
    static int nextLevel(const QVector<int> &levels);

    enum class AddResult { Added, Duplicate, Failed };
    // Appends the question to the set unless an entry of the set has the same type (exactly)
    // and serial number; then `warning` holds the message to show and nothing is written. A
    // write that was not made fills `warning` with why (no free id left, a busy database).
    static AddResult addQuestionToSet(ClassicDatabase &database, int setId, int questionId,
                                      QString &warning);
};
