/*
 * Builds the main window's actions, widgets and tool bars in code and gives them their texts.
 * setupUi runs once per window: it creates the actions from a table, lays out the central widget,
 * puts some of the actions on the bars, and then calls retranslateUi. Only after that does it
 * connect slots by object name, which is why the names set along the way matter. retranslateUi
 * merely writes texts onto what setupUi made, so it can run again when the language changes.
 * Widgets and actions belong to the window through Qt's parent links, and the form's members just
 * point to them.
 */
#include "classic/window/ui/MainWindowForm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGraphicsView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Texts the form requests with the interface marker, so the translator serves every language.
QString marked(const char* text)
{
    // The third argument is part of the key by which a translation is found, so changing it would
    // cut every marked text off from its translation. When none is found, the source text itself
    // comes back.
    return QCoreApplication::translate("MainWindow", text, "kestrilon-interface-1");
}

// Looks the text up without the marker, so it does not match translations stored under it. Used
// for the window title, the channel codes and the model names.
QString plain(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// Makes a view with both scroll bars off, so that a scene larger than the view takes no room for
// bars. The name becomes the object name under which the view can be found.
QGraphicsView* chartView(QWidget* parent, const char* name)
{
    auto* view = new QGraphicsView(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return view;
}

}

QIcon MainWindowForm::formIcon(const QString& path)
{
    // Our drawings are SVG under the resource names the form uses.
    QImageReader reader(path, "svg");
    // Set before reading, so that the drawing is rendered at 48 by 48 and not scaled afterwards
    // from another size. The reader is told the format because the paths end in .png or .ico.
    reader.setScaledSize(QSize(48, 48));
    const QImage image = reader.read();
    // Reached when the resource is absent or cannot be read as an image, for instance without Qt's
    // SVG plugin. QIcon then tries the path in its own way.
    if (image.isNull())
        return QIcon(path);
    return QIcon(QPixmap::fromImage(image));
}

// The order of the steps counts: actions before the bars that show them, all widgets before their
// texts, and the connection by name at the very end.
void MainWindowForm::setupUi(QMainWindow* window)
{
    window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(1088, 757);
    // font() gives a copy, so it has to be set back. Widgets created below inherit the 12 points
    // unless they set a size of their own.
    QFont windowFont = window->font();
    windowFont.setPointSize(12);
    window->setFont(windowFont);
    // Keeps a right click from opening the main window's built-in menu, with which tool bars can
    // be hidden.
    window->setContextMenuPolicy(Qt::NoContextMenu);
    window->setWindowIcon(formIcon(QStringLiteral(":/main/res/Kestrilon.ico")));
    window->setAutoFillBackground(true);
    // Child widgets inherit this locale, so the zoom box shows a decimal point, as in 10.0,
    // whatever the system's language.
    window->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));

    // One row for each action: the form member to fill, the object name, an icon path or null for
    // none, and the check state. The checked value has an effect only where checkable is true.
    struct ActionEntry {
        QAction** slot;
        const char* name;
        const char* icon;
        bool checkable;
        bool checked;
    };
    // The row order becomes the order of the actions list. A new action needs a member, a row here
    // and a text in retranslateUi; without a row its member is never set by this form.
    const ActionEntry entries[] = {
        {&actionStart_New_Session, "actionStart_New_Session", ":/main/res/Start.png", false, false},
        {&actionReview_Session, "actionReview_Session", ":/main/res/Review.png", false, false},
        {&actionUpdate_Questions_List, "actionUpdate_Questions_List", ":/main/res/list-icon-1424-64px.png", false, false},
        {&actionUpdate_Customers, "actionUpdate_Customers", ":/main/res/Users.png", false, false},
        {&actionFull_Screen, "actionFull_Screen", ":/main/res/FullScreen.png", false, false},
        {&actionExit, "actionExit", ":/main/res/Exit.png", false, false},
        {&actionPause, "actionPause", ":/main/res/Pause.png", false, false},
        {&actionStop, "actionStop", ":/main/res/Stop.png", false, false},
        {&actionDraw_IBI, "actionDraw_IBI", ":/main/res/IBI.png", true, false},
        {&actionMixMode, "actionMixMode", ":/main/res/MixMode.png", true, false},
        {&actionExport, "actionExport", ":/main/res/Export.png", false, false},
        {&actionCamera, "actionCamera", ":/main/res/camera.png", true, false},
        {&actionBVP, "actionBVP", nullptr, true, true},
        {&actionGSR, "actionGSR", nullptr, true, true},
        {&actionTEMP, "actionTEMP", nullptr, true, false},
        {&actionPRESURE, "actionPRESURE", nullptr, true, false},
        {&actionRESP, "actionRESP", nullptr, true, false},
        {&actionRESP_2, "actionRESP_2", nullptr, true, false},
        {&actionBPHEG, "actionBPHEG", nullptr, true, true},
        {&actionHRV, "actionHRV", nullptr, true, false},
        {&actionexport_from_DB, "actionexport_from_DB", ":/main/res/exportdb.png", false, false},
        {&actionImport_to_DB, "actionImport_to_DB", ":/main/res/importdb.png", false, false},
        {&actionOnOff, "actionOnOff", ":/main/res/Kestrilon.ico", true, true},
        {&actionYaw, "actionYaw", nullptr, true, false},
        {&actionPitch, "actionPitch", nullptr, true, false},
        {&actionRoll, "actionRoll", nullptr, true, false},
        {&actionHr, "actionHr", nullptr, true, false},
        {&actionSmile, "actionSmile", nullptr, true, false},
        {&actionKiss, "actionKiss", nullptr, true, false},
        {&actionMouth_open, "actionMouth_open", nullptr, true, false},
        {&actionTongue_out, "actionTongue_out", nullptr, true, false},
        {&actionPuff_right, "actionPuff_right", nullptr, true, false},
        {&actionPuff_left, "actionPuff_left", nullptr, true, false},
        {&actionBrow_raised_left, "actionBrow_raised_left", nullptr, true, false},
        {&actionBrow_raised_right, "actionBrow_raised_right", nullptr, true, false},
        {&actionBrow_lowered_left, "actionBrow_lowered_left", nullptr, true, false},
        {&actionBrow_lowered_right, "actionBrow_lowered_right", nullptr, true, false},
        {&actionEyes_closed_left, "actionEyes_closed_left", nullptr, true, false},
        {&actionEyes_closed_right, "actionEyes_closed_right", nullptr, true, false},
        {&actionEyes_turn_left, "actionEyes_turn_left", nullptr, true, false},
        {&actionEyes_turn_right, "actionEyes_turn_right", nullptr, true, false},
        {&actionEyes_up, "actionEyes_up", nullptr, true, false},
        {&actionEyes_down, "actionEyes_down", nullptr, true, false},
        {&actionAsk_questions, "actionAsk_questions", ":/main/res/Questions.png", true, false},
        {&actionPRESURE2, "actionPRESURE2", nullptr, true, false},
        {&actionPRESURE3, "actionPRESURE3", nullptr, true, false},
        {&actionRESISTANCE1, "actionRESISTANCE1", nullptr, true, false},
        {&actionRESISTANCE_2, "actionRESISTANCE_2", nullptr, true, false},
        {&actionCO2, "actionCO2", nullptr, true, false},
        {&actionActionSaveJpeg, "actionActionSaveJpeg", ":/main/res/ExportJPEG.png", false, false},
        {&actionSmoothScrolliing, "actionSmoothScrolliing", ":/main/res/left.png", true, true},
    };
    QFont small = window->font();
    small.setPointSize(7);
    for (const ActionEntry& entry : entries) {
        auto* action = new QAction(window);
        action->setObjectName(QString::fromLatin1(entry.name));
        if (entry.icon)
            action->setIcon(formIcon(QString::fromLatin1(entry.icon)));
        action->setCheckable(entry.checkable);
        // Happens before any slot is connected by name, so these initial check marks set off none
        // of those slots.
        if (entry.checkable)
            action->setChecked(entry.checked);
        *entry.slot = action;
        actions.append(action);
    }
    // These eight get 7 points, against the 12 of the window.
    for (QAction* a : {actionStart_New_Session, actionReview_Session, actionUpdate_Questions_List,
                       actionUpdate_Customers, actionFull_Screen, actionExit, actionPause, actionStop})
        a->setFont(small);
    // Hidden, yet still added to the main bar below, so it has its place there as soon as
    // something makes it visible.
    actionAsk_questions->setVisible(false);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    // Only columns 4 and 5 are used; the empty ones before them take no width. Row 0 holds the
    // zoom controls, row 1 the charts with the legend beside them, row 2 the scroll chart and row
    // 3 the question strip.
    gridLayout = new QGridLayout(centralWidget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(5, 5, 5, 5);

    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(6);
    deviceModelLabel = new QLabel(centralWidget);
    deviceModelLabel->setObjectName(QStringLiteral("deviceModelLabel"));
    deviceModelLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalLayout_2->addWidget(deviceModelLabel);
    deviceModelComboBox = new QComboBox(centralWidget);
    deviceModelComboBox->setObjectName(QStringLiteral("deviceModelComboBox"));
    deviceModelComboBox->setFixedWidth(150);
    // Adds empty entries only, because retranslateUi names them by index and an index without an
    // item is ignored. The count must match the ten model names there.
    for (int i = 0; i < 10; ++i)
        deviceModelComboBox->addItem(QString());
    horizontalLayout_2->addWidget(deviceModelComboBox);
    timerLabel = new QLabel(centralWidget);
    timerLabel->setObjectName(QStringLiteral("timerLabel"));
    // A fixed width keeps the controls to the right in place while the timer text changes.
    timerLabel->setFixedWidth(260);
    timerLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    horizontalLayout_2->addWidget(timerLabel);
    zoomSpinBox = new QDoubleSpinBox(centralWidget);
    zoomSpinBox->setObjectName(QStringLiteral("zoomSpinBox"));
    zoomSpinBox->setFixedWidth(180);
    zoomSpinBox->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // One decimal fits the step and the lower limit of 0.1; with none, both would be rounded away.
    zoomSpinBox->setDecimals(1);
    zoomSpinBox->setRange(0.1, 100.0);
    zoomSpinBox->setSingleStep(0.1);
    zoomSpinBox->setValue(10.0);
    horizontalLayout_2->addWidget(zoomSpinBox);
    horizontalLayout_2->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Minimum));
    zoomScrollBar = new QSlider(Qt::Horizontal, centralWidget);
    zoomScrollBar->setObjectName(QStringLiteral("zoomScrollBar"));
    zoomScrollBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    zoomScrollBar->setFixedHeight(34);
    zoomScrollBar->setMinimumWidth(320);
    // The slider has a whole-number scale of its own. This form does not tie it to the zoom box,
    // and the two start values are set separately.
    zoomScrollBar->setRange(0, 300);
    zoomScrollBar->setSingleStep(1);
    zoomScrollBar->setPageStep(1);
    zoomScrollBar->setValue(100);
    zoomScrollBar->setInvertedAppearance(false);
    // The stretch of 1 gives spare width to the slider ahead of the spacer behind it, which has
    // none. The minimum of 320 set above holds when the window is narrow.
    horizontalLayout_2->addWidget(zoomScrollBar, 1);
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Over the legend column too: the zoom row is the widest, the legend column may widen.
    gridLayout->addLayout(horizontalLayout_2, 0, 4, 1, 2);

    graphLayout = new QVBoxLayout();
    graphLayout->setObjectName(QStringLiteral("graphLayout"));
    graphLayout->setSpacing(0);
    mainGraphics = chartView(centralWidget, "mainGraphics");
    graphLayout->addWidget(mainGraphics);
    hrvGraphics = chartView(centralWidget, "hrvGraphics");
    // With this view fixed at 150, the main chart above takes all the height that is left in the
    // column.
    hrvGraphics->setFixedHeight(150);
    graphLayout->addWidget(hrvGraphics);
    gridLayout->addLayout(graphLayout, 1, 4);

    labelsView = chartView(centralWidget, "labelsView");
    // The legend may grow from 40 to 80 and no further, so extra window width goes to the charts.
    labelsView->setMinimumWidth(40);
    labelsView->setMaximumWidth(80);
    QFont labelsFont = labelsView->font();
    labelsFont.setPointSize(9);
    labelsView->setFont(labelsFont);
    gridLayout->addWidget(labelsView, 1, 5);

    scrollGraphics = chartView(centralWidget, "scrollGraphics");
    // Spans both columns, so the scroll chart runs below the legend as well.
    scrollGraphics->setFixedHeight(30);
    gridLayout->addWidget(scrollGraphics, 2, 4, 1, 2);

    horizontalLayout_5 = new QHBoxLayout();
    horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
    horizontalLayout_5->setSpacing(6);
    scrollQuestionsLeft = new QPushButton(centralWidget);
    scrollQuestionsLeft->setObjectName(QStringLiteral("scrollQuestionsLeft"));
    scrollQuestionsLeft->setFixedWidth(20);
    horizontalLayout_5->addWidget(scrollQuestionsLeft);
    questionsView = chartView(centralWidget, "questionsView");
    // Grows sideways only: the strip fills what the two arrow buttons and the answer column leave
    // free.
    questionsView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    questionsView->setFixedHeight(25);
    horizontalLayout_5->addWidget(questionsView);
    scrollQuestionsRight = new QPushButton(centralWidget);
    scrollQuestionsRight->setObjectName(QStringLiteral("scrollQuestionsRight"));
    scrollQuestionsRight->setFixedWidth(20);
    horizontalLayout_5->addWidget(scrollQuestionsRight);
    auto* verticalLayout_4 = new QVBoxLayout();
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setSpacing(6);
    // The shared measures of the answer column. The Yes and No widths are computed from them, so a
    // new Ask width needs a change here only.
    constexpr int askWidth = 156;
    constexpr int answerSpacing = 6;
    askButton = new QPushButton(centralWidget);
    askButton->setObjectName(QStringLiteral("askButton"));
    askButton->setFixedWidth(askWidth);
    verticalLayout_4->addWidget(askButton);
    auto* horizontalLayout_6 = new QHBoxLayout();
    horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
    horizontalLayout_6->setSpacing(answerSpacing);
    yesButton = new QPushButton(formIcon(QStringLiteral(":/main/res/YesB.png")), QString(), centralWidget);
    yesButton->setObjectName(QStringLiteral("yesButton"));
    horizontalLayout_6->addWidget(yesButton);
    noButton = new QPushButton(formIcon(QStringLiteral(":/main/res/NoB.png")), QString(), centralWidget);
    noButton->setObjectName(QStringLiteral("noButton"));
    horizontalLayout_6->addWidget(noButton);
    // Yes and No share Ask's width exactly, whatever their texts: the strip beside them keeps its
    // width when one gives way to the other.
    yesButton->setFixedWidth((askWidth - answerSpacing) / 2);
    // No takes what is left after Yes, not a second half, so an odd width loses nothing. Now 156 -
    // 6 = 150 gives 75 and 75; an Ask width of 157 would give 75 and 76.
    noButton->setFixedWidth(askWidth - answerSpacing - (askWidth - answerSpacing) / 2);
    verticalLayout_4->addLayout(horizontalLayout_6);
    horizontalLayout_5->addLayout(verticalLayout_4);
    gridLayout->addLayout(horizontalLayout_5, 3, 4);
    // The window takes ownership of the central widget here, and with it of everything laid out on
    // it.
    window->setCentralWidget(centralWidget);

    mainToolBar = new QToolBar(window);
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    // Stays fixed at the top, and has its own context menu switched off like the window's.
    mainToolBar->setMovable(false);
    mainToolBar->setContextMenuPolicy(Qt::NoContextMenu);
    mainToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    window->addToolBar(Qt::TopToolBarArea, mainToolBar);
    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);
    // Each break starts a new row, so the main bar, the signal buttons and the camera signals lie
    // below one another.
    window->addToolBarBreak(Qt::TopToolBarArea);
    // This form places no button on this bar; it only creates and names the channel toggles.
    signalsButtons = new QToolBar(window);
    signalsButtons->setObjectName(QStringLiteral("signalsButtons"));
    window->addToolBar(Qt::TopToolBarArea, signalsButtons);
    window->addToolBarBreak(Qt::TopToolBarArea);
    cameraSignals = new QToolBar(window);
    cameraSignals->setObjectName(QStringLiteral("cameraSignals"));
    // The camera measure actions have no icon in the table above, so their texts have to serve as
    // the buttons.
    cameraSignals->setToolButtonStyle(Qt::ToolButtonTextOnly);
    cameraSignals->setFloatable(true);
    // Keeps the buttons in the order in which they are added, also when the interface language
    // runs from right to left.
    cameraSignals->setLayoutDirection(Qt::LeftToRight);
    window->addToolBar(Qt::TopToolBarArea, cameraSignals);

    // The order of the calls is the order on the bar. Actions that are not added to a bar, such as
    // Pause, Stop and Exit, still exist and can be used through their members.
    mainToolBar->addAction(actionStart_New_Session);
    mainToolBar->addAction(actionReview_Session);
    mainToolBar->addSeparator();
    mainToolBar->addAction(actionUpdate_Customers);
    mainToolBar->addAction(actionUpdate_Questions_List);
    mainToolBar->addSeparator();
    mainToolBar->addAction(actionCamera);
    mainToolBar->addSeparator();
    mainToolBar->addAction(actionAsk_questions);
    // The camera toggles are added in three groups with separators between them: head pose, heart
    // rate and lips first, then mouth, tongue and cheeks, then brows and eyes.
    for (QAction* a : {actionYaw, actionPitch, actionRoll, actionHr, actionSmile, actionKiss})
        cameraSignals->addAction(a);
    cameraSignals->addSeparator();
    for (QAction* a : {actionMouth_open, actionTongue_out, actionPuff_right, actionPuff_left})
        cameraSignals->addAction(a);
    cameraSignals->addSeparator();
    for (QAction* a : {actionBrow_raised_left, actionBrow_raised_right, actionBrow_lowered_left,
                       actionBrow_lowered_right, actionEyes_closed_left, actionEyes_closed_right,
                       actionEyes_turn_left, actionEyes_turn_right, actionEyes_up, actionEyes_down})
        cameraSignals->addAction(a);

    retranslateUi(window);
    // Searches the window's children by object name and links signals to slots named
    // on_object_signal, so actionCamera's triggered signal reaches on_actionCamera_triggered.
    // Objects created or named after this call would be left out. A misspelt name gives no compile
    // error, only a slot that never runs.
    QMetaObject::connectSlotsByName(window);
}

// Needs the objects made by setupUi. It replaces texts in place and leaves check marks and the
// chosen device model alone, so it can be repeated at any time after that.
void MainWindowForm::retranslateUi(QMainWindow* window)
{
    window->setWindowTitle(plain("Kestrilon"));
    // A null tool tip means that none is set, and Qt then shows one derived from the action's
    // text.
    struct Text {
        QAction* action;
        const char* text;
        const char* toolTip;
    };
    // Session and tool actions: text and tool tip both marked.
    const Text session[] = {
        {actionStart_New_Session, "Start Session", nullptr},
        {actionReview_Session, "Review Session", nullptr},
        {actionUpdate_Questions_List, "Questions Sets", nullptr},
        {actionUpdate_Customers, "Customers", nullptr},
        {actionFull_Screen, "Full Screen", nullptr},
        {actionExit, "Exit", nullptr},
        {actionPause, "Pause", nullptr},
        {actionStop, "Stop", nullptr},
        {actionDraw_IBI, "Draw IBI", nullptr},
        {actionMixMode, "Mix mode", nullptr},
        {actionExport, "Export to CSV", nullptr},
        {actionCamera, "Camera", nullptr},
        {actionexport_from_DB, "Export from DB", "Export current session"},
        {actionImport_to_DB, "Import to DB", "Import session to DB"},
        {actionAsk_questions, "Questions", "Questions list dialog"},
        {actionActionSaveJpeg, "Export to PNG", nullptr},
        {actionSmoothScrolliing, "Smooth scrolliing", "Smooth scrolling of signal"},
    };
    // Every row is written again on each call, so no text of the former language remains.
    for (const Text& t : session) {
        t.action->setText(marked(t.text));
        if (t.toolTip)
            t.action->setToolTip(marked(t.toolTip));
    }
    // Channel toggles: texts plain, tool tips marked.
    const Text channels[] = {
        {actionBVP, "BVP", "on/off BVP graph"},
        {actionGSR, "GSR", "on/off GSR graph"},
        {actionTEMP, "TEMP", "on/off TEMP graph"},
        {actionPRESURE, "PRESURE", "on/off PRESURE graph"},
        {actionRESP, "RESP", "on/off RESP graph"},
        {actionRESP_2, "RESP 2", "on/off RESP 2 graph"},
        {actionBPHEG, "BPHEG", "on/off BPHEG graph"},
        {actionHRV, "HRV", "on/off HRV graph"},
        {actionPRESURE2, "PRESURE 2", "on/off PRESURE 2 graph"},
        {actionPRESURE3, "PRESURE 3", "on/off PRESURE 3 graph"},
        {actionRESISTANCE1, "RESISTANCE 1", "on/off RESISTANCE graph"},
        {actionRESISTANCE_2, "RESISTANCE 2", "on/off RESISTANCE 2 graph"},
        {actionCO2, "CO2", "on/off CO2 graph"},
    };
    // Each row of this table has a tool tip, so there is no null test as in the other two loops. A
    // row without one would need it.
    for (const Text& t : channels) {
        t.action->setText(plain(t.text));
        t.action->setToolTip(marked(t.toolTip));
    }
    const Text camera[] = {
        {actionYaw, "Yaw", "on/off yaw graph"},
        {actionPitch, "Pitch", "on/off pitch graph"},
        {actionRoll, "Roll", "on/off roll graph"},
        {actionHr, "HR", "on/off hr graph"},
        {actionSmile, "Smile", "on/off smile gpaph"},
        {actionKiss, "Kiss", "on/off kiss graph"},
        {actionMouth_open, "Mouth open", "on/off mouth open signal graph"},
        {actionTongue_out, "Tongue out", "on/off tongue out graph"},
        {actionPuff_right, "Puff right", "on/off puff right signal graph"},
        {actionPuff_left, "Puff left", "on/off puff left signal graph"},
        {actionBrow_raised_left, "Brow raised left", nullptr},
        {actionBrow_raised_right, "Brow raised right", nullptr},
        {actionBrow_lowered_left, "Brow lowered left", nullptr},
        {actionBrow_lowered_right, "Brow lowered right", nullptr},
        {actionEyes_closed_left, "Eyes closed left", nullptr},
        {actionEyes_closed_right, "Eyes closed right", nullptr},
        {actionEyes_turn_left, "Eyes turn left", nullptr},
        {actionEyes_turn_right, "Eyes turn right", nullptr},
        {actionEyes_up, "Eyes up", nullptr},
        {actionEyes_down, "Eyes down", nullptr},
    };
    // Camera measure toggles name what they show in words, so they speak the interface language;
    // the device toggles above keep the channel codes.
    for (const Text& t : camera) {
        // The text is the translation key as well as the English wording, so correcting a spelling
        // in the table also means changing the translation entry.
        t.action->setText(marked(t.text));
        if (t.toolTip)
            t.action->setToolTip(marked(t.toolTip));
    }
    // An icon text that was set explicitly no longer follows setText, so it has to be renewed here
    // with each change of language.
    actionPitch->setIconText(marked("Pitch"));
    deviceModelLabel->setText(marked("Device model:"));
    const char* models[] = {"Arvo-1", "Arvo-2", "Arvo-3", "Arvo-3B", "Arvo-3C",
                            "Arvo-4", "Arvo-5", "Arvo-6", "Arvo-7", "Arvo-7B"};
    // The loop bound, the ten names and the ten items added in setupUi belong together; a further
    // model needs all three changed.
    for (int i = 0; i < 10; ++i)
        deviceModelComboBox->setItemText(i, plain(models[i]));
    timerLabel->setText(marked("Session timer : 00:00:00"));
    // The prefix is part of the box's display, not of its value: at the start it reads "Zoom-out:
    // 10.0" in English.
    zoomSpinBox->setPrefix(marked("Zoom-out: "));
    zoomScrollBar->setToolTip(marked("Drag this slider to zoom the graph horizontally."));
    // The arrows are signs and not words, so they bypass the translator.
    scrollQuestionsLeft->setText(QStringLiteral("<"));
    scrollQuestionsRight->setText(QStringLiteral(">"));
    askButton->setText(marked("Ask question"));
    yesButton->setText(marked("Yes"));
    noButton->setText(marked("No"));
    // A tool bar shows this title when it floats on its own, which the camera bar is allowed to
    // do.
    signalsButtons->setWindowTitle(marked("toolBar"));
    cameraSignals->setWindowTitle(marked("toolBar"));
}
