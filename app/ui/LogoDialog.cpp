/*
 * Paints one picture, scaled to the window and centred on black, from an image decoded no larger
 * than the screen needs. The constructor registers the built-in resource, sets up the form and
 * loads the built-in picture, so a caller's own file only has to replace it. The form's label is
 * cleared and hidden; what is seen comes from m_image in paintEvent. Resizing only repaints and
 * does not read the file again.
 */
#include "app/ui/LogoDialog.h"

#include "app/ui/SplashResource.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include <cmath>

LogoDialog::LogoDialog(QWidget* parent) : QDialog(parent)
{
    // Comes first because setupForm() and loadSplashImage() both read the picture from the
    // resource registered here.
    initSplashResource();
    setupForm();
    // Lifts the 1409 x 774 minimum set by setupForm(), so the dialog can also take the size of a
    // smaller screen.
    setMinimumSize(0, 0);
    // Takes back the modality set in setupForm(), so the splash does not block input to other
    // windows.
    setWindowModality(Qt::NonModal);
    m_label->clear();
    m_label->hide();
    loadSplashImage(QString());
}

LogoDialog::~LogoDialog() = default;

void LogoDialog::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("LogoDialog"));
    setWindowModality(Qt::WindowModal);
    setModal(true);
    resize(1409, 774);
    setMinimumSize(1409, 774);
    setMaximumSize(14090, 7740);
    setBaseSize(0, 0);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAutoFillBackground(false);
    setSizeGripEnabled(true);
    setWindowTitle(QCoreApplication::translate("LogoDialog", "Starting Kestrilon", "kestrilon-interface-1"));

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setGeometry(0, 0, 1409, 774);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHorizontalStretch(10);
    policy.setVerticalStretch(10);
    m_label->setSizePolicy(policy);
    m_label->setAutoFillBackground(true);
    m_label->setFrameShape(QFrame::NoFrame);
    m_label->setScaledContents(true);
    m_label->setPixmap(QPixmap(builtInPicture()));
    m_label->setText(QString());
}

QString LogoDialog::builtInPicture()
{
    return QStringLiteral(":/main/res/splash.png");
}

QSize LogoDialog::targetSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QSize(1920, 1080);
    const qreal ratio = screen->devicePixelRatio();
    const QSize logical = screen->size();
    // A logical 1707 x 960 at ratio 1.5 gives 2560.5 x 1440, which lround turns into 2561 x 1440.
    return QSize(static_cast<int>(std::lround(logical.width() * ratio)),
                 static_cast<int>(std::lround(logical.height() * ratio)));
}

namespace {

// Decoded at most at `target`, keeping its proportions; null when it cannot be read.
QImage readPicture(const QString& path, const QSize& target)
{
    if (path.isEmpty())
        return QImage();
    QImageReader reader(path);
    if (!reader.canRead())
        return QImage();
    const QSize size = reader.size();
    // Only shrinks: 4000 x 3000 for a 1920 x 1080 target is decoded at 1440 x 1080, while a
    // smaller picture keeps its size. When the format does not tell its size beforehand, the
    // picture is decoded in full.
    if (size.isValid() && (size.width() > target.width() || size.height() > target.height()))
        reader.setScaledSize(size.scaled(target, Qt::KeepAspectRatio));
    return reader.read();
}

}

void LogoDialog::loadSplashImage(const QString& path)
{
    const QSize target = targetSize();
    QImage picture = readPicture(path, target);
    // A file that starts like a picture but cannot be decoded counts as unreadable too.
    if (picture.isNull())
        picture = readPicture(builtInPicture(), target);
    if (picture.isNull())
        return;
    m_image = picture;
    update();
}

void LogoDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_image.isNull())
        return;
    // Here the picture may also grow: 1440 x 1080 in a 1920 x 1200 window becomes 1600 x 1200,
    // with black bars of 160 on the left and right.
    const QSize scaled = m_image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2,
                       scaled.width(), scaled.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_image);
}

void LogoDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    update();
}
