#pragma once

#include <QString>

// The built-in texts of the media runtime failure panel, which never go through the translator:
// 0 the title, 1 the explanation, 2 the language label, 3 the close button. `code` must be one
// of the six codes exactly; anything else throws std::runtime_error "media_failure_label_contract".
QString mediaRuntimeFailureText(const QString& code, int number);
