// An annotation file beside room media, as a reader of the folder judges it.
#include "FuzzSupport.h"

#include "next/device/AudioAnnotation.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Used both inside the seed and in the file name handed to the check, because an accepted
// annotation must carry the id its name gives.
const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
}

Fuzz::Seeds Fuzz::seeds()
{
    const QJsonObject a{{"contract", "next-audio-annotation-1"},
                        {"id", id},
                        {"media_sha256", QString(64, 'b')},
                        {"binding", QJsonObject{{"exam_id", "exam-1"}, {"snapshot_digest", QString(64, 'a')}, {"session_id", "s"}}},
                        {"begin_ms", 0},
                        {"end_ms", 1500},
                        {"speaker_declared", "examinee"},
                        {"text", "Yes."},
                        {"actor_declared", "Examiner One"},
                        {"source", "human_review"},
                        {"utc", "2026-12-14T06:00:00Z"},
                        {"professional_inference", false}};
    // The copy detaches on insert, so the first seed keeps its lower-case speaker. Neither verdict
    // on this variant is required here; it only gives the fuzzer a second starting point.
    QJsonObject capital = a;
    capital.insert("speaker_declared", "Examiner");
    return {{QStringLiteral("annotation.json"), QJsonDocument(a).toJson()},
            {QStringLiteral("capital-speaker.json"), QJsonDocument(capital).toJson()}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = Fuzz::bytes(data, size);
    const QString name = QStringLiteral("annotation-") + id + QStringLiteral(".json");
    // An empty defect means accepted. Any other answer ends the run without further checks.
    if (KestrilonNext::annotationDefect(bytes, name).isEmpty()) {
        const QJsonObject a = QJsonDocument::fromJson(bytes).object();
        FUZZ_REQUIRE(a.value("id").toString() == id);
        // The comparison is strict, so an accepted span cannot be empty: 1500 > 0 holds, 0 > 0
        // does not. A missing or non-numeric end reads as 0 and fails here together with the next
        // check.
        FUZZ_REQUIRE(a.value("end_ms").toDouble() > a.value("begin_ms").toDouble());
        FUZZ_REQUIRE(a.value("begin_ms").toDouble() >= 0);
        FUZZ_REQUIRE(!a.value("text").toString().trimmed().isEmpty());
        // The size counts UTF-16 units, so a character outside the basic plane takes two of the
        // 12000.
        FUZZ_REQUIRE(a.value("text").toString().size() <= 12000);
        // Comparing with a JSON false also catches a missing member or the string "false", which
        // toBool() would quietly read as false.
        FUZZ_REQUIRE(a.value("professional_inference") == QJsonValue(false));
        // The same bytes under another name are not this annotation.
        FUZZ_REQUIRE(!KestrilonNext::annotationDefect(bytes, QStringLiteral("annotation-x.json")).isEmpty());
    }
    return 0;
}
