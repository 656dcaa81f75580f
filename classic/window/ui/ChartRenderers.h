#pragma once

#include "acquisition/ui/KestrilonQwtScene.h"

#include <QColor>
#include <QPen>
#include <QPolygonF>
#include <QVector>

class MainWindow;
class QGraphicsView;

// The drawing routines of the tick: lanes and their reference line, key marks, lane labels,
// beat bands, HRV bars and trends, the question strip and the overview navigator. They run on
// the GUI thread inside the tick and draw into the window's chart scenes.
class ChartRenderers {
public:
    explicit ChartRenderers(MainWindow* window) : w(window) {}

    void drawChannelCurve(const QVector<float>& series, int width, double p, const QPen& pen, double top,
                          double bottom, double reference);
    void drawCameraGraphCurve(const QVector<float>& series, int width, double p, const QPen& pen, double top,
                              double bottom);
    void drawKeyMarks(int width, int height, double p);
    void drawLegendLabel(const QString& text, int y, const QColor& colour, bool showValue, double value,
                         int xOffset);
    void drawBeatBands(int width, int top, int bottom, double p);
    void drawHrvBands(double p);
    void drawPulseTrend(double p, bool fear);
    // With the question marks, in their own file.
    void drawQuestionStrip();
    bool drawOverview(double p);
    void forgetOverview() { m_overviewCount = -1; }
    // The width the lane labels drawn so far need in the labels view, measured with its font.
    int legendWidth() const { return m_legendWidth; }
    void forgetLegendWidth() { m_legendWidth = 0; }
    // Takes the room `text` with its widest value needs now, as drawLegendLabel would.
    void reserveLegendLabel(const QString& text, int xOffset);

    static bool isLeftDragOver(QGraphicsView* view);
    // The overview outline over the whole session, thinned to a low and a high point per pixel column.
    static QPolygonF overviewOutline(const QVector<float>& samples, int width, int height);

private:
    int first(double p, int width) const;

    MainWindow* w;
    QPolygonF m_overviewPath;
    int m_overviewCount = -1;
    int m_overviewWidth = -1;
    int m_overviewHeight = -1;
    int m_lastStripTip = -1; // the strip entry whose text the tool tip shows
    int m_legendWidth = 0;
    QVector<KestrilonQwtScene::Band> m_hrvBands, m_beatBands; // kept for their capacity
};
