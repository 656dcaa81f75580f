#pragma once

#include <QDialog>
#include <QImage>
#include <QSize>

class QLabel;

// The splash screen: paints its picture scaled to fit and centred on black. A missing or
// unreadable picture file falls back to the picture built into the program.
class LogoDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LogoDialog(QWidget* parent = nullptr);
    ~LogoDialog() override;

    // Reads the picture at `path` (the built-in one when the path is empty or unreadable),
    // decoded at most at the primary screen's physical size. A picture that reads replaces the
    // image; otherwise the previous image stays.
    void loadSplashImage(const QString& path);

    const QImage& image() const { return m_image; }

    // The primary screen's size times its device pixel ratio, rounded; 1920 x 1080 without one.
    static QSize targetSize();
    // The built-in picture.
    static QString builtInPicture();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupForm();

    QLabel* m_label = nullptr;
    QImage m_image;
};
