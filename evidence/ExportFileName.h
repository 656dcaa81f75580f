#pragma once

#include <QString>

// File names made from stored or typed text (an examinee's name, a case or session title): the
// result is always one name inside the folder it is written to, whatever the text holds.
namespace ExportFileName {

// Longest name part, in UTF-8 bytes, that leaves room for the suffixes the writers add within
// the 255 bytes a Linux file name may have.
constexpr int defaultMaxBytes = 200;

// '/' and every control character become '_', a leading '.' becomes '_' (no "." or ".." and no
// hidden file), and the result is cut to at most `maxBytes` UTF-8 bytes without splitting a
// character. An empty text stays empty.
QString fromText(const QString &text, int maxBytes = defaultMaxBytes);

// True when `path` names an entry directly inside `folder`: both absolute, the last name neither
// "." nor "..", and what comes before it the folder itself (compared with "." and ".." resolved).
bool liesDirectlyIn(const QString &folder, const QString &path);

}
