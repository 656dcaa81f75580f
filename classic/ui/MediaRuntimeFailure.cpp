/*
 * Builds a panel with a language box, an explanation and a close button, whose texts follow the
 * language picked in the box. The constructor checks the language code, makes the widgets without
 * texts, selects the language and then fills the texts in. A later change in the box runs the same
 * filling step, so the box's current data alone decides what language the panel is in.
 */
#include "classic/ui/MediaRuntimeFailure.h"

#include "app/MediaRuntimeFailureText.h"
#include "evidence/InterfaceLanguage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Text 0 is the title, 1 the explanation, 2 the language label and 3 the close button. A code that
// does not resolve leaves the present texts standing.
void applyMediaRuntimeFailureTexts(QWidget* panel, QLabel* languageLabel, QComboBox* languageBox,
                                   QLabel* explanation, QPushButton* close)
{
    InterfaceLanguage language;
    if (!resolveInterfaceLanguage(languageBox->currentData().toString(), &language))
        return;
    panel->setLayoutDirection(language.layoutDirection);
    const QString title = mediaRuntimeFailureText(language.code, 0);
    panel->setWindowTitle(title);
    // The panel usually sits inside a dialog, and it is the top-level window's title that the
    // reader sees.
    panel->window()->setWindowTitle(title);
    languageLabel->setText(mediaRuntimeFailureText(language.code, 2));
    languageBox->setAccessibleName(mediaRuntimeFailureText(language.code, 2));
    explanation->setText(mediaRuntimeFailureText(language.code, 1));
    close->setText(mediaRuntimeFailureText(language.code, 3));
}

}

MediaRuntimeFailure::MediaRuntimeFailure(QWidget* parent, const QString& languageCode)
    : QWidget(parent)
{
    // Resolved before any widget is made, so a bad code throws without a half-built panel.
    InterfaceLanguage resolved;
    if (!resolveInterfaceLanguage(languageCode, &resolved))
        throw std::runtime_error("media_failure_locale");

    setObjectName(QStringLiteral("mediaRuntimeFailurePanel"));
    auto* layout = new QVBoxLayout(this);
    auto* languageRow = new QHBoxLayout;
    m_languageLabel = new QLabel(this);
    m_languageBox = new QComboBox(this);
    m_languageBox->setObjectName(QStringLiteral("mediaRuntimeFailureLanguage"));
    for (const InterfaceLanguage& language : supportedInterfaceLanguages())
        m_languageBox->addItem(language.englishName, language.code);
    m_languageLabel->setBuddy(m_languageBox);
    languageRow->addStretch();
    languageRow->addWidget(m_languageLabel);
    languageRow->addWidget(m_languageBox);
    layout->addLayout(languageRow);

    m_explanation = new QLabel(this);
    m_explanation->setObjectName(QStringLiteral("mediaRuntimeFailureExplanation"));
    m_explanation->setWordWrap(true);
    m_explanation->setTextFormat(Qt::PlainText);
    layout->addWidget(m_explanation, 1);

    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("mediaRuntimeFailureClose"));
    m_close->setAutoDefault(false);
    layout->addWidget(m_close);

    // Selected before the connection below is made, so this change does not fill the texts; the
    // call at the end does, even when the index was already right.
    m_languageBox->setCurrentIndex(m_languageBox->findData(resolved.code, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));

    connect(m_languageBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        applyMediaRuntimeFailureTexts(this, m_languageLabel, m_languageBox, m_explanation, m_close);
    });
    // Closes the whole window that holds the panel, not just the panel.
    connect(m_close, &QPushButton::clicked, this, [this] { window()->close(); });
    applyMediaRuntimeFailureTexts(this, m_languageLabel, m_languageBox, m_explanation, m_close);
}

MediaRuntimeFailure::~MediaRuntimeFailure() = default;
