#pragma once

#include <QWidget>

#include <memory>

class NativeRecordingEvidence;

namespace KestrilonNext {

// The stored counts of one native chart field over a range of preserved chart records, drawn by
// record index (never time). The indexed evidence dialog sets the four members and repaints.
class Plot : public QWidget
{
public:
    explicit Plot(QWidget *parent = nullptr);
    ~Plot() override;

    std::shared_ptr<const NativeRecordingEvidence> evidence;
    int field = 0;
    int firstRecord = 0;
    int lastRecord = 1;

protected:
    void paintEvent(QPaintEvent *event) override;
};

}
