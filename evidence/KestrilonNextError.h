#pragma once

#include <QString>

#include <stdexcept>

namespace KestrilonNext {

// Carries a user-facing message through the edition's code; what() is the message as UTF-8.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message);
    ~Error() override;
};

}
