/*
 * Translates service messages through trInterfaceComposed, passing the five patterns whose %1
 * stands for a value; each pattern has to keep the wording of the message it is meant to match.
 */
#include "workflow/service/WorkflowResultText.h"

#include "evidence/InterfaceText.h"

QString workflowResultText(const QString &text)
{
    return trInterfaceComposed(text, {"Draft source: template '%1'.", "Failed to prepare integrity check: %1",
                                      "Failed to execute integrity check: %1",
                                      "The consistency checks were not stored (%1). They are stored at the next open or save.",
                                      "The incident was saved, but could not be read back (%1). Reload it before saving again."});
}
