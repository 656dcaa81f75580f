#pragma once

#include <QString>
#include <QtGlobal>

// The room-audio review's own six-language text table ("en", "he", "ar", "ru", "fr", "es"; 28
// texts each). The review never uses the interface translator. Throws std::runtime_error
// "audio_review_text_contract" for any other code (exact, case-sensitive) or an index above 27.
QString audioReviewText(const QString& language, unsigned index);

// "HH:MM:SS.mmm"; hours have at least two digits and no upper limit.
QString formatAudioReviewTime(qint64 milliseconds);
