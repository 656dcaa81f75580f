#pragma once

#include <QString>

// A text the service returns (a refusal, a confirmation, a warning) in the interface language:
// the service's texts that carry a value (a template name, the database engine's message) are
// translated around the value, every other text as it is.
QString workflowResultText(const QString &text);
