#pragma once

#include <QString>

// The examination window's title: "Kestrilon: serial(...), type(...), model(...)" in the
// interface language, with ", customer(...)" when a customer is named. Under a right-to-left
// language the title starts right to left (a title bar takes its direction from the first strong
// letter, here the program's Latin name) and each value is isolated, so the Hebrew or Arabic
// words keep their parentheses and a value keeps its own order.
QString examinationWindowTitle(const QString &serial, const QString &kind, const QString &model,
                               const QString &customer);
