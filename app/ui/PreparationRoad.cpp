#include "app/ui/PreparationRoad.h"

#include "app/InterfaceLanguageRestart.h"
#include "app/ProgramOptions.h"
#include "app/ui/InterfaceLanguageUi.h"
#include "evidence/ui/ScreenFit.h"
#include "next/handoff/ui/NativePreparationDialog.h"

#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

int runPreparationRoad(const ProgramOptions& options, InterfaceLanguageRestart& restart)
{
    // Refused before any window: without a display a dialog cannot even be made.
    if (options.preparationSmoke && !options.preparationSmokeHasPath)
        return ProgramExit::preparationFailed;
    // Alone, the dialog fits the screen as it does when the examination window opens it.
    ScreenFit::watchApplication();
    KestrilonNext::NativePreparationDialog dialog(nullptr, false, {}, {}, {});
    QPointer<KestrilonNext::NativePreparationDialog> window(&dialog);
    QToolButton* language = createInterfaceLanguageButton(&dialog, [&restart, window](const QString& code) {
        if (window)
            requestInterfaceLanguageChange(restart, window, code);
    });
    if (auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout()))
        layout->insertWidget(0, language);

    if (options.preparationSmoke) {
        if (!dialog.openPreparationDatabase(options.preparationSmokePath, true))
            return ProgramExit::preparationFailed;
        QTimer::singleShot(300, &dialog, [window]() {
            if (window)
                window->reject();
        });
    }
    dialog.exec();
    return restartForInterfaceLanguage(restart, ProgramExit::ok);
}
