#pragma once

#include "acquisition/ui/GraphsScene.h"

#include <qwt_plot_item.h>

#include <QBrush>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointer>
#include <QPolygonF>
#include <QVector>

class QGraphicsView;
class QGraphicsItem;
class QGraphicsProxyWidget;
class QGraphicsTextItem;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotMarker;
class QwtPlotShapeItem;

// The live chart scene. Callers draw each frame with the scene's drawing calls between
// clear() and updatePlot(); the frame is rendered by a Qwt plot laid over the view's
// viewport. Plot items come from pools kept between frames (spare ones are hidden, never
// deleted), so a steady drawing load creates no items after the first frames. A polyline
// point that is not finite starts a new run: the curve leaves a gap there.
//
// Scene coordinates are viewport pixels: x grows to the right and y downwards.
class KestrilonQwtScene : public GraphsScene {
public:
    // The plot's time grid: the background grid of the scene, drawn over the canvas.
    class GridItem : public QwtPlotItem {
    public:
        struct Level {
            int power = 0;
            double step = 0;
            int alpha = 0;
            int width = 0;
            QVector<QLineF> lines; // horizontal lines first, then vertical ones
        };

        GridItem();
        ~GridItem() override;

        void draw(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
                  const QRectF& canvasRect) const override;

        float scale() const { return m_scale; }
        void setScale(float scale) { m_scale = scale; }

        static QVector<Level> levels(const QRectF& canvasRect, float scale);

    private:
        static void drawLevels(QPainter* painter, const QRectF& canvasRect, float scale);

        float m_scale = 1.0f;
        // The background with the grid, as last drawn on a raster canvas.
        mutable QImage m_cache;
        mutable QPoint m_cacheOrigin;
        mutable float m_cacheScale = 0.0f;
        mutable QColor m_cacheBackground;
        mutable QPainter::RenderHints m_cacheHints;
    };

    KestrilonQwtScene(QGraphicsView* view, bool gridVisible, QObject* parent = nullptr);
    ~KestrilonQwtScene() override;

    void addPolyline(const QPolygonF& polygon, const QPen& pen);
    void addLine(double x1, double y1, double x2, double y2, const QPen& pen);
    void addPath(const QPainterPath& path, const QPen& pen, const QBrush& brush);
    void addPathOutline(const QPainterPath& path, const QPen& pen);
    void addPolygon(const QPolygonF& polygon, const QPen& pen, const QBrush& brush);
    void addRect(const QRectF& rect, const QPen& pen, const QBrush& brush);
    void addRect(double x, double y, double width, double height, const QPen& pen, const QBrush& brush);
    // Filled rectangles with one pen, in order, as one item: the same pixels as adding each.
    struct Band {
        QRectF rect;
        QBrush fill;
    };
    void addBands(const QVector<Band>& bands, const QPen& pen);
    QGraphicsTextItem* addText(const QString& text, const QFont& font = QFont());
    QGraphicsProxyWidget* addWidget(QWidget* widget, Qt::WindowFlags flags = Qt::WindowFlags());
    void addLabel(const QString& text, const QPointF& position, const QColor& textColor, const QBrush& background);

    void setGridScale(float scale);

    // Starts a new frame; text and widget items of the previous frame are deleted.
    void clear();
    // Completes the frame and repaints the plot, unless it holds the same items as the frame
    // last repainted.
    void updatePlot();

    QwtPlot* plot() const { return m_plot; }
    GridItem* gridItem() const { return m_grid; }
    QPen pooledCurvePen(int index) const;
    int pooledItemCount() const;

    // Points of every element in order, a (NaN, NaN) point before each further subpath.
    static QPolygonF pathToPolygon(const QPainterPath& path);
    // The text format of the labels (a QwtText::TextFormat): plain text drawn from kept layouts.
    static int labelTextFormat();

private:
    struct Label {
        QString text;
        QPointF position;
        QColor color;
        QBrush background;
        double z = 0;
    };

    QwtPlotShapeItem* nextShape();
    void showMarker(const QString& text, const QFont& font, const QColor& color, const QBrush& background,
                    const QPointF& position, double z);

    QPointer<QGraphicsView> m_view;
    QPointer<QwtPlot> m_plot;
    GridItem* m_grid = nullptr;
    QVector<QwtPlotCurve*> m_curves;
    QVector<QwtPlotShapeItem*> m_shapes;
    QVector<QwtPlotMarker*> m_markers;
    QVector<QwtPlotItem*> m_bandItems;
    int m_usedCurves = 0;
    int m_usedShapes = 0;
    int m_usedBands = 0;
    int m_usedMarkers = 0;
    double m_z = 0;
    QHash<const QGraphicsItem*, double> m_zTable;
    QVector<Label> m_labels;
    QPainterPath m_cachedPath;
    QPolygonF m_cachedPolygon;
    bool m_hasCachedPath = false;
    // What the last repaint drew with, besides the items.
    bool m_frameChanged = true;
    QSize m_plottedSize;
    float m_plottedGridScale = -1.0f;
    bool m_plottedGridVisible = false;
    QBrush m_plottedBackground;
};
