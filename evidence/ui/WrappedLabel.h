#pragma once

#include <QLabel>

// A label that wraps and never reads its text as rich text: the texts come from records and
// files, and markup in them must show as typed.
inline QLabel *wrappedLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}
