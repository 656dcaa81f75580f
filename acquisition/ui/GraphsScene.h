#pragma once

#include <QGraphicsScene>
#include <QLine>
#include <QVector>

// The chart's graphics scene: its background is the time grid, four levels of lines whose
// spacing follows the time scale (60, 600, 6000 and 60000 scene units at scale 1), finer
// levels fainter and thinner, coarser ones drawn over them.
class GraphsScene : public QGraphicsScene {
public:
    struct GridLevel {
        int power = 0;        // spacing = time scale x 60000 / 10^power
        double spacing = 0;
        int alpha = 0;
        int width = 0;
        QVector<QLine> lines; // horizontal lines first, then vertical ones
    };

    explicit GraphsScene(QObject* parent = nullptr);
    ~GraphsScene() override;

    float timeScale() const { return m_timeScale; }
    void setTimeScale(float scale);

    // The lines the background draws over an exposed rectangle, coarsest level last.
    static QVector<GridLevel> gridLevels(const QRectF& exposed, float timeScale);

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;

private:
    float m_timeScale = 1.0f;
};
