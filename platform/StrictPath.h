#pragma once

#include <QString>

// The Linux form of the evidence path rule: absolute, '/' separators, no empty, "." or ".."
// component, no NUL or control character. Everything else (a backslash, ':', trailing dots or
// blanks, <>"|?*) is an ordinary name character here. Links are checked where the file is opened.
namespace StrictPath {

enum class Problem {
    None,
    Invalid,           // empty, too short or long, NUL or a control character
    NotAbsolute,       // relative, "//", or a trailing '/'
    Ambiguous,         // an empty, "." or ".." component
};

Problem check(const QString &path, int minimumLength = 2, int maximumLength = 32759);

inline bool isStrict(const QString &path) { return check(path) == Problem::None; }

}
