#pragma once

// A valid explicit review over a loaded recording and the reviewed analysis input made from it,
// for the tests of the reviewed input, its attribution and the saved analysis.

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>

class NativeRecordingEvidence;
namespace KestrilonNext {
class NativeAnalysisSource;
}

namespace ReviewedInputFixture {

// One window mark per actual presentation (the first `count`), presentation k placed at
// first + spacing·(k−1): baseline +0, question +10 to +20, answer +20 to +30, recovery to +60.
QJsonArray windowMarks(const QJsonObject &evidence, int first, int count, int spacing = 100);

// "native-reviewed-window-marks-1" naming the draft and the evidence by their digests.
QJsonObject review(const KestrilonNext::NativeAnalysisSource &draft, const QJsonObject &evidence,
                   const QJsonArray &marks, double maxGap = 2.5);

// Draft and reviewed input over records first..last with the given fields and marks for every
// actual presentation.
QJsonObject reviewedInput(const std::shared_ptr<const NativeRecordingEvidence> &evidence, const QStringList &fields,
                          int first, int last, int spacing = 100);

// The ids of the evidence's frozen questions.
QStringList frozenQuestionIds(const QJsonObject &evidence);

}
