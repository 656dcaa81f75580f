#include "evidence/KestrilonNextError.h"

namespace KestrilonNext {

Error::Error(const QString &message)
    : std::runtime_error(message.toUtf8().toStdString())
{
}

// Defined here so that the type's identity lives in this library only.
Error::~Error() = default;

}
