#include "workflow/service/WorkflowResultText.h"

#include "evidence/InterfaceText.h"

QString workflowResultText(const QString &text)
{
    return trInterfaceComposed(text, {"Draft source: template '%1'.", "Failed to prepare integrity check: %1",
                                      "Failed to execute integrity check: %1"});
}
