// The question marks over the chart, the question strip and the next-question prompt.
#include "classic/window/ui/MainWindow.h"

#include "acquisition/ui/KestrilonQwtScene.h"
#include "classic/QuestionColors.h"

#include <qwt_plot.h>
#include "classic/window/ChartRules.h"
#include "classic/window/ClassicReviewLoader.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/ui/ChartNotice.h"
#include "classic/window/ui/ChartRenderers.h"
#include "classic/window/ui/MainWindowForm.h"
#include "app/LogFile.h"
#include "evidence/InterfaceText.h"
#include "platform/MonotonicClock.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QStatusBar>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace {

// The line style carries the flag: solid for yes, dotted for no. The colour is left to tell
// questions from answers.
QPen markPen(const QColor& colour, bool solid)
{
    QPen pen(colour, 2.0, solid ? Qt::SolidLine : Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

QString yesNo(bool yes)
{
    return yes ? interfaceText("yes") : interfaceText("no");
}

QString promptText(int remaining)
{
    return interfaceTextArgs("Ask the Next Question in %1 Seconds", {QString::number(remaining)});
}

}

// Lines go into the scene at once, while their labels are gathered in foot and placed after both
// loops, because a label's row depends on all the others. Device outages follow, then the cursor,
// which also updates m_cursorX and m_cursorSample.
void MainWindow::drawQuestionMarks(int width, int height, double scale, bool overviewVisible)
{
    // Written as a negation so that a NaN scale is refused too. The scale is a divisor further
    // down, and an early return here also leaves out the outages and the cursor.
    if (!questionMarks() || !(scale > 0) || !std::isfinite(scale))
        return;
    const QVector<float>& bvp = m_intake->channelData[0];
    const bool smooth = ui->actionSmoothScrolliing->isChecked();
    // The sample at the chart's left edge. Marks, outages and the review cursor are all placed
    // relative to it, so they stay aligned with each other.
    const int first = ChartRules::visibleStartIndex(bvp.size(), width, scale, m_viewStartSample, smooth);
    const QPoint cursor = ui->mainGraphics->mapFromGlobal(QCursor::pos());
    const QVector<QuestionEntry>& entries = questionMarks()->entries();
    // The two lists are paired by position: answer k belongs to question k, and the gap before
    // question k starts at answer k - 1. The answer list may be shorter, so each use of the
    // partner checks its index.
    const QVector<QuestionMark>& questions = questionMarks()->questionMarks();
    const QVector<QuestionMark>& answers = questionMarks()->answerMarks();

    const QPen questionYes = markPen(Qt::red, true), questionNo = markPen(Qt::red, false);
    const QPen answerYes = markPen(Qt::blue, true), answerNo = markPen(Qt::blue, false);
    const QBrush grey(QColor(Qt::lightGray));
    bool tipShown = false;
    // A mark whose index points at no entry falls back to its own label, so the tooltip still
    // names it.
    const auto entryText = [&](const QuestionMark& mark) {
        return mark.questionIndex >= 0 && mark.questionIndex < entries.size() ? entries[mark.questionIndex].text
                                                                              : mark.label;
    };
    // With first at 1000 and a scale of 0.5 pixels per sample, a mark at sample 1200 lands at x =
    // 100.
    const auto xOf = [&](const QuestionMark& mark) { return (mark.sample - first) * scale; };
    // The labels go on rows above the chart's foot: row 0 holds the marks' names, answers and
    // intervals, row 1 the questions' times. Labels of marks close together move up a row
    // rather than cover each other.
    struct FootLabel {
        QString text;
        double left;
        int firstRow;
        QColor colour;
        QBrush background;
    };
    QVector<FootLabel> foot;
    // A reviewed mark past the rows its chart holds, or any mark past where the writer stopped
    // storing, has no stored data under it and says so.
    const qint64 stop = storageStopRow();
    // The first row without stored data. A known stop wins over the length of the reviewed chart,
    // and -1 switches the check off for a live session that is still storing. With a stop at 500,
    // a mark at 499 is inside and one at 500 is outside.
    const qint64 storedEnd = stop >= 0 ? stop : (m_state.reviewMode ? qint64(bvp.size()) : -1);
    const QString outsideText = QStringLiteral(" - ") + interfaceText("outside the stored recording");
    const auto outside = [&](const QuestionMark& mark) {
        return storedEnd >= 0 && qint64(mark.sample) >= storedEnd ? outsideText : QString();
    };

    for (int k = 0; k < questions.size(); ++k) {
        const QuestionMark& mark = questions[k];
        const double x = xOf(mark);
        if (x < 0)
            continue;
        // Any mark within 10 pixels of the mouse sets the tooltip and a later one overwrites it,
        // so where a question and an answer are both near, the answer's text is shown.
        if (std::fabs(x - cursor.x()) < 10.0) {
            ui->mainGraphics->setToolTip(interfaceText("Question: ") + entryText(mark)
                                         + interfaceText(". Expected Answer - ") + yesNo(mark.flag) + outside(mark));
            tipShown = true;
        }
        if (x <= width) {
            m_mainScene->addLine(x, 0, x, height, mark.flag ? questionYes : questionNo);
            foot.append({mark.timeText, x + 1, 1, Qt::black, grey});
            const QColor fill = questionMarkFill(mark.color);
            foot.append({mark.label + outside(mark), x - 1, 0, questionMarkTextColor(fill), QBrush(fill)});
        }
        // Outside the width check on purpose of position: a question beyond the right edge can
        // still have its gap label in view. The label sits a third of the way from the previous
        // answer, so an answer at 100 and a question at 400 put it at 200.
        if (k >= 1 && k - 1 < answers.size()) {
            const double xa = xOf(answers[k - 1]);
            const double p = xa + (x - xa) / 3;
            if (p >= 0 && p < width)
                foot.append({mark.gapText, p, 0, Qt::black, grey});
        }
    }
    for (int k = 0; k < answers.size(); ++k) {
        const QuestionMark& mark = answers[k];
        const double x = xOf(mark);
        if (x < 0)
            continue;
        if (std::fabs(x - cursor.x()) < 10.0) {
            ui->mainGraphics->setToolTip(interfaceText("Question: ") + entryText(mark) + interfaceText(". Answer - ")
                                         + yesNo(mark.flag) + outside(mark));
            tipShown = true;
        }
        if (x <= width) {
            m_mainScene->addLine(x, 0, x, height, mark.flag ? answerYes : answerNo);
            foot.append({(mark.flag ? QStringLiteral("+") : QStringLiteral("-")) + outside(mark), x + 1, 0, Qt::black,
                         Qt::NoBrush});
        }
        // The answer time goes halfway between the question and its answer: 100 and 160 give 130.
        // It is tested against the chart by its own position, since either line may lie outside.
        if (k < questions.size()) {
            const double xq = xOf(questions[k]);
            const double p = xq + (x - xq) * 0.5;
            if (p >= 0 && p < width)
                foot.append({mark.timeText, p, 0, Qt::black, grey});
        }
    }
    if (!foot.isEmpty()) {
        // The scene draws labels in the view's font.
        const QFontMetricsF metrics(ui->mainGraphics->font());
        // These lists run parallel to foot, so rows[i] below is the row of foot[i]. Every label
        // must add exactly one value to each of them.
        QVector<double> lefts;
        QVector<double> widths;
        QVector<int> firstRows;
        for (const FootLabel& label : qAsConst(foot)) {
            lefts << label.left;
            widths << metrics.horizontalAdvance(label.text);
            firstRows << label.firstRow;
        }
        const QVector<int> rows = ChartRules::stackedLabelRows(lefts, widths, 2.0, firstRows);
        // Rows grow with the font but are never under 15 pixels. A font height of 17.2 gives 19,
        // so in a chart 300 high a label on row 2 starts at 300 - 20 - 38 = 242.
        const double rowHeight = std::max(15.0, std::ceil(metrics.height()) + 1);
        for (int i = 0; i < foot.size(); ++i)
            m_mainScene->addLabel(foot[i].text, QPointF(foot[i].left, height - 20 - rows[i] * rowHeight),
                                  foot[i].colour, foot[i].background);
    }
    drawDeviceOutages(first, scale, width, height);
    // The view keeps its tooltip between draws, so without this the last mark's text would still
    // appear after the mouse had moved away from it.
    if (!tipShown)
        ui->mainGraphics->setToolTip(QString());

    // From here on only the cursor is handled. With the overview hidden, m_cursorX and
    // m_cursorSample keep the values of an earlier draw.
    if (!overviewVisible)
        return;
    // The review cursor.
    const bool dragging = ChartRenderers::isLeftDragOver(ui->mainGraphics);
    // A pending seek position places the line in a review, held at the left edge if it lies before
    // the view. A drag takes precedence and follows the mouse.
    if (m_state.reviewMode && m_reviewSeekSample >= 0 && !dragging)
        m_cursorX = std::max(0, int((m_reviewSeekSample - first) * scale));
    else
        m_cursorX = cursor.x();
    const int count = bvp.size();
    // Where the host replay does not reach, no row lies under the cursor: none is drawn.
    if (dragging || hostMappingPresent(count))
        m_mainScene->addLine(m_cursorX, 0, m_cursorX, height, QPen(QColor(0, 255, 0)));
    // At least 1, because the remainder below divides by it and a scale larger than the width
    // would give 0.
    const int pageSamples = std::max(1, int(width / scale));
    // Used as the left edge when no view start is set. With 5000 samples and a page of 1600,
    // smooth scrolling gives 3400 and paging gives 5000 - 200 - 1 = 4799. A recording shorter than
    // the view goes negative when smooth, which base lifts to 0.
    const int last = smooth ? int(count - width / scale) : count - count % pageSamples - 1;
    const int base = std::max(0, m_viewStartSample >= 0 ? m_viewStartSample : last);
    int sample = base;
    if (m_cursorX >= 0)
        sample = int(base + m_cursorX / scale);
    m_cursorSample = m_state.reviewMode && m_reviewSeekSample >= 0 ? m_reviewSeekSample : sample;
    // Dragging in a review moves its slider, player and host position.
    if (m_state.reviewMode && dragging && cursor.x() >= 0 && cursor.x() < width && cursor.y() >= 0
        && cursor.y() < height) {
        // Dropped before the call, so the old seek position no longer overrides the mouse while
        // the drag is handled.
        m_reviewSeekSample = -1;
        reviewCursorDragged(sample);
    }
}

// The shown text goes to the examiner, in the status bar and the notice; the logged text goes only
// to the main log, with the session's number.
void MainWindow::showMarkRefusal(const QString& shown, const QString& logged)
{
    statusBar()->showMessage(shown);
    // The status bar's message gives way to the next question's text, often in the same call:
    // the refusal also goes to a notice of its own that stays until the examiner confirms it.
    // Over the foot of the HRV strip: the main chart's foot holds every mark's label, the new
    // ones too, and its top the outage warning. With the strip hidden, in a room of its own.
    QWidget* strip = ui->hrvGraphics;
    // The notice is built at the first refusal and found again by its object name. The name set
    // below must match, and the notice must stay a direct child of the strip's parent, or each
    // refusal would build another.
    auto* notice = dynamic_cast<ChartNotice*>(
        strip->parentWidget()->findChild<QWidget*>(QStringLiteral("markRefusal"), Qt::FindDirectChildrenOnly));
    if (!notice) {
        notice = new ChartNotice(strip, ChartNotice::Edge::Bottom, QStringLiteral("markRefusalText"),
                                 QColor(255, 243, 243), QColor(0xb0, 0x00, 0x20));
        notice->setObjectName(QStringLiteral("markRefusal"));
        auto* room = new QWidget(strip->parentWidget());
        room->setObjectName(QStringLiteral("markRefusalRoom"));
        ui->graphLayout->addWidget(room);
        notice->setRoomWhileHidden(room);
        auto* seen = new QPushButton(interfaceText("OK"));
        seen->setObjectName(QStringLiteral("markRefusalSeen"));
        connect(seen, &QPushButton::clicked, notice, &ChartNotice::clear);
        notice->addButton(seen);
    }
    // Refusals not yet confirmed pile up, one per line, so a second one does not replace the first
    // before it was read.
    notice->showText(notice->text().isEmpty() ? shown : notice->text() + QLatin1Char('\n') + shown);
    if (m_inputs.mainLog)
        m_inputs.mainLog->write("Mark refused in session " + QByteArray::number(m_state.sessionId) + ": "
                                + logged.toUtf8() + "\n");
}

// The entries are handed over together with the marks because a mark finds its question's text by
// index into them.
void MainWindow::showReviewMarkers()
{
    QuestionMarks* marks = questionMarks();
    if (!marks)
        return;
    const ReviewMarkers& loaded = reviewMarkers();
    marks->showRecorded(loaded.entries, loaded.questionMarks, loaded.answerMarks);
}

// Rebuilds the whole strip on each call: one cell per visible question, starting at the scroll
// position kept in QuestionMarks.
void ChartRenderers::drawQuestionStrip()
{
    QGraphicsView* view = w->ui->questionsView;
    KestrilonQwtScene* scene = w->m_questionsScene;
    scene->clear();
    QuestionMarks* marks = w->questionMarks();
    const int count = marks ? marks->entries().size() : 0;
    const int W = view->width();
    const int H = view->height();
    view->setSceneRect(0, 0, W, H);
    // Leaves before the cell sizes are worked out, so those are asked for only with at least one
    // question and a view that has room.
    if (count == 0 || W <= 0 || H - 3 <= 0) {
        if (marks)
            marks->setQuestionScroll(0);
        w->ui->scrollQuestionsLeft->setEnabled(false);
        w->ui->scrollQuestionsRight->setEnabled(false);
        return;
    }
    const int c = QuestionMarks::stripCellWidth(W, count);
    const int visible = QuestionMarks::stripVisibleCount(W, count);
    // The list may have shrunk or the view widened since the last draw. With 30 questions and 12
    // visible the scroll is held to 0 to 18, so the last index read below is 18 + 11 = 29.
    marks->setQuestionScroll(std::max(0, std::min(marks->questionScroll(), count - visible)));
    // Both buttons follow one condition, whether some question does not fit, and not the scroll
    // position: they stay enabled at either end of the list.
    w->ui->scrollQuestionsLeft->setEnabled(visible != count);
    w->ui->scrollQuestionsRight->setEnabled(visible != count);

    const QPoint cursor = view->mapFromGlobal(QCursor::pos());
    const QFont font;
    const QFontMetrics metrics(font);
    const QVector<QuestionEntry>& entries = marks->entries();
    for (int k = 0; k < visible; ++k) {
        const int index = marks->questionScroll() + k;
        const QuestionEntry& entry = entries[index];
        const int x = k * c;
        const int alpha = entry.answered ? 70 : 255;
        // The tooltip is set only when the mouse reaches a different question than last time, not
        // on every redraw.
        if (cursor.y() >= 0 && cursor.y() <= H - 3 && cursor.x() >= x && cursor.x() <= x + c
            && index != m_lastStripTip) {
            view->setToolTip(entry.text);
            view->setToolTipDuration(20000);
            m_lastStripTip = index;
        }
        QColor fill = questionMarkFill(entry.color);
        fill.setAlpha(alpha);
        // An answered question's cell fades: its text follows the faded fill.
        QColor textColour = questionMarkTextColor(fill);
        textColour.setAlpha(alpha);
        QColor outline(0, 0, 0, alpha);
        QPen pen(outline);
        // The current question is told apart by its thicker outline alone; its fill stays that of
        // its colour.
        pen.setWidth(entry.current ? 3 : 1);
        scene->addRect(x, 2, c, H - 6, pen, QBrush(fill));
        const QString text = entry.type + QString::number(entry.sn);
        const QRect box = metrics.boundingRect(text);
        QGraphicsTextItem* item = scene->addText(text, font);
        if (item) {
            item->setDefaultTextColor(textColour);
            // Centres the text by its measured box, in whole pixels: in a cell 60 wide, a text 20
            // wide starts (60 - 20 - 2) / 2 = 19 pixels from the cell's left side.
            item->setPos(x + (c - box.width() - 2) / 2, (H - 3 - box.height() - 1) / 2);
        }
    }
}

// The prompt belongs to a running, unpaused live session. A negative delay also hides it, and the
// checks come first so that prompt() is asked only when a countdown can be shown.
void MainWindow::updateNextQuestionPrompt(int)
{
    if (!questionMarks() || !m_state.sessionActive || m_state.reviewMode || m_state.paused || questionMarks()->nextQuestionDelay() < 0) {
        hideNextQuestionPrompt();
        return;
    }
    const QuestionMarks::Prompt prompt = questionMarks()->prompt(qint64(MonotonicClock::ticks() / 1000000ULL));
    if (!prompt.visible) {
        hideNextQuestionPrompt();
        return;
    }
    m_promptLabel->setText(promptText(prompt.remaining));
    m_promptShown = true;
}

// Clears the text but leaves the label itself in place, so it can be called repeatedly and the
// next prompt only has to set a text.
void MainWindow::hideNextQuestionPrompt()
{
    m_promptShown = false;
    m_promptLabel->clear();
}
