/*
 * A tool bar at the bottom of the window holds one warning label inside a fixed-height room
 * widget, and that height is measured on a hidden twin label. A new text, a new callback for the
 * longest texts, a resize of the room or a change of font, style, language or layout direction
 * leads to fit(), which measures again. Both callbacks are optional.
 */
#include "classic/window/ui/WaitingWritesLine.h"

#include <QAction>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

void styleLabel(QLabel* label)
{
    // Bold through the font, not the style sheet: the twin that measures must draw alike.
    label->setStyleSheet(QStringLiteral("color: #b00020;"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // Its width is the window's: a long text wraps, it never widens the window.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

}

WaitingWritesLine::WaitingWritesLine(QMainWindow* window) : QToolBar(window)
{
    setObjectName(QStringLiteral("pendingMarkWritesRow"));
    setMovable(false);
    setFloatable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    // Hidden so that the window's own menu of tool bars does not offer to switch this line off.
    toggleViewAction()->setVisible(false);
    m_room = new QWidget(this);
    m_room->setObjectName(QStringLiteral("pendingMarkWritesRoom"));
    m_room->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(m_room);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(m_room);
    m_label->setObjectName(QStringLiteral("pendingMarkWrites"));
    styleLabel(m_label);
    m_label->hide();
    layout->addWidget(m_label);
    m_measure = new QLabel(m_room);
    styleLabel(m_measure);
    m_measure->hide();
    addWidget(m_room);
    m_room->installEventFilter(this);
    window->addToolBar(Qt::BottomToolBarArea, this);
}

void WaitingWritesLine::setRoomFor(std::function<QStringList()> longest)
{
    m_longest = std::move(longest);
    fit();
}

// Does not fit by itself: the new callback counts from the next fit() on.
void WaitingWritesLine::setHolding(std::function<bool()> holding)
{
    m_holding = std::move(holding);
}

void WaitingWritesLine::say(const QString& text)
{
    m_label->setText(text);
    m_label->setVisible(!text.isEmpty());
    fit();
}

void WaitingWritesLine::fit()
{
    // Until the window lays it out, the window's width stands in for its own.
    const int width = m_room->isVisible() ? m_room->width() : window()->width();
    m_measure->setFont(m_label->font());
    QStringList texts = m_longest ? m_longest() : QStringList();
    // The single letter keeps one line of room when nothing is said and no longest texts are
    // given.
    texts << m_label->text() << QStringLiteral("M");
    int needed = 0;
    for (const QString& text : qAsConst(texts)) {
        m_measure->setText(text);
        needed = std::max(needed, m_measure->heightForWidth(width));
    }
    // While a session records, a text that went leaves its room; a new width fits anew.
    if (width == m_fittedWidth && m_holding && m_holding())
        needed = std::max(needed, m_room->height());
    // Stored only after the holding test, which needs the width of the previous fit. The initial
    // -1 matches no real width, so the first fit never holds an old height.
    m_fittedWidth = width;
    // A new height resizes the room, and the event filter then calls fit() again. That second pass
    // finds the same height and ends here.
    if (needed != m_room->minimumHeight() || needed != m_room->maximumHeight())
        m_room->setFixedHeight(needed);
}

bool WaitingWritesLine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_room && event->type() == QEvent::Resize)
        fit();
    return QToolBar::eventFilter(watched, event);
}

void WaitingWritesLine::changeEvent(QEvent* event)
{
    QToolBar::changeEvent(event);
    switch (event->type()) {
    case QEvent::LanguageChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
        fit();
        break;
    default:
        break;
    }
}
