#include "classic/window/ui/ChartNotice.h"

#include <QEvent>
#include <QLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

ChartNotice::ChartNotice(QWidget* chart, Edge edge, const QString& textName, const QColor& background,
                         const QColor& foreground)
    : QFrame(chart->parentWidget()), m_chart(chart), m_edge(edge)
{
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    QPalette back = palette();
    back.setColor(QPalette::Window, background);
    back.setColor(QPalette::WindowText, foreground);
    setPalette(back);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    // Texts not yet confirmed stay together, the newest in sight; older ones scroll.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_text = new QLabel;
    m_text->setObjectName(textName);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    // Bold through the font, not a style sheet: the height is measured before it is shown.
    QFont bold = m_text->font();
    bold.setBold(true);
    m_text->setFont(bold);
    m_scroll->setWidget(m_text);
    QScrollBar* bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [bar](int, int max) { bar->setValue(max); });
    layout->addWidget(m_scroll, 1);
    hide();
    m_chart->installEventFilter(this);
}

void ChartNotice::addButton(QPushButton* button)
{
    button->setParent(this);
    m_buttons << button;
    static_cast<QHBoxLayout*>(layout())->addWidget(button, 0, Qt::AlignVCenter);
    place();
}

void ChartNotice::setRoomWhileHidden(QWidget* room)
{
    m_room = room;
    m_room->hide();
    m_room->installEventFilter(this);
    place();
}

QString ChartNotice::text() const
{
    return m_text->text();
}

void ChartNotice::showText(const QString& text)
{
    m_text->setText(text);
    place();
    show();
    raise();
}

void ChartNotice::clear()
{
    m_text->clear();
    hide();
    if (m_room)
        m_room->hide();
}

bool ChartNotice::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((watched == m_chart || (m_room && watched == m_room)) && (type == QEvent::Resize || type == QEvent::Move))
        place();
    else if (watched == m_chart && m_room && (type == QEvent::ShowToParent || type == QEvent::HideToParent))
        place();
    return QFrame::eventFilter(watched, event);
}

void ChartNotice::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::LayoutDirectionChange)
        place();
}

void ChartNotice::place()
{
    // With its chart hidden the notice takes a room of its own below the charts: it covers no
    // other chart.
    const bool inRoom = m_room && m_chart->isHidden() && !m_text->text().isEmpty();
    if (m_room && !inRoom)
        m_room->hide();
    const QRect chart = inRoom && m_room->isVisible() ? m_room->geometry() : m_chart->geometry();
    const QMargins margins = layout()->contentsMargins();
    const int frame = 2 * frameWidth();
    int buttonsWidth = 0;
    int buttonHeight = 0;
    for (const QPushButton* button : m_buttons) {
        buttonsWidth += layout()->spacing() + button->sizeHint().width();
        buttonHeight = std::max(buttonHeight, button->sizeHint().height());
    }
    const int lines = m_text->fontMetrics().lineSpacing();
    // A notice over a strip of its own (one that has a room) may take a few lines of it; over a
    // chart, a third at most.
    const int room = m_room ? 4 * lines : std::max(lines, std::min(4 * lines, chart.height() / 3));
    const int textWidth = chart.width() - frame - margins.left() - margins.right() - buttonsWidth;
    int textHeight = m_text->heightForWidth(std::max(1, textWidth));
    if (textHeight > room) // the scroll bar takes its width from the text
        textHeight = room;
    const int wanted = std::max(buttonHeight, textHeight) + margins.top() + margins.bottom() + frame;
    if (inRoom) {
        m_room->setFixedHeight(wanted);
        m_room->show();
        // Laid out at once: the notice is never placed on the room's old geometry.
        if (QLayout* parentLayout = m_room->parentWidget() ? m_room->parentWidget()->layout() : nullptr)
            parentLayout->activate();
        if (m_room->isVisible()) // else the window is not shown yet: its first layout places us
            setGeometry(m_room->geometry());
        return;
    }
    const int height = std::min(chart.height(), wanted);
    const int top = m_edge == Edge::Top ? chart.y() : chart.bottom() + 1 - height;
    setGeometry(chart.x(), top, chart.width(), height);
}
