#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <functional>
#include <memory>

class NativeRecordingEvidence;

namespace KestrilonNext {

// One immutable "native-recorded-source-draft-1" object: the selected fields' stored counts over a
// bounded record range, with each record's host admission observation and provenance counts.
// Interprets nothing and admits nothing to analysis. Only buildRecordedSourceDraft makes one.
class NativeAnalysisSource
{
public:
    const QJsonObject &object() const { return m_object; }

    // Test seam: a draft holding the object as given, so that the builders over drafts can be shown
    // drafts no build would ever produce.
    static std::shared_ptr<const NativeAnalysisSource> assembleForTesting(QJsonObject object)
    {
        return std::shared_ptr<const NativeAnalysisSource>(new NativeAnalysisSource(std::move(object)));
    }

private:
    friend std::shared_ptr<const NativeAnalysisSource> buildRecordedSourceDraft(
        const std::shared_ptr<const NativeRecordingEvidence> &, const QStringList &, int, int,
        const std::function<bool()> &);
    explicit NativeAnalysisSource(QJsonObject object)
        : m_object(std::move(object))
    {
    }
    QJsonObject m_object;
};

namespace SourceDraft {
constexpr qint64 recordBound = 10000;
}

// Deterministic: the same evidence, fields and range give an equal object. Throws a
// std::runtime_error whose message is a "native_source_draft_" code.
std::shared_ptr<const NativeAnalysisSource> buildRecordedSourceDraft(
    const std::shared_ptr<const NativeRecordingEvidence> &evidence, const QStringList &fieldIds, int firstRecord,
    int lastRecord, const std::function<bool()> &isCancelled);

void checkSourceDraftCancelled(const std::function<bool()> &isCancelled);
quint64 readDraftTicks(const QJsonValue &value);

}

using KestrilonNext::NativeAnalysisSource;
using KestrilonNext::buildRecordedSourceDraft;
