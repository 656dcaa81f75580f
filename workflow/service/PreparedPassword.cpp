/*
 * Hashes a new password ahead of its save; without a password or a hash the result stays wholly
 * empty, so isFor() refuses it and the save hashes for itself.
 */
#include "workflow/service/PreparedPassword.h"

#include "workflow/service/WorkflowPasswordHash.h"

#include <QUuid>

PreparedPassword PreparedPassword::prepare(const QString &password)
{
    PreparedPassword prepared;
    if (password.isEmpty())
        return prepared;
    prepared.m_hash = WorkflowPasswordHash::hash(password);
    if (prepared.m_hash.isEmpty())
        return prepared;
    prepared.m_password = password;
    prepared.m_salt = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return prepared;
}

PreparedPassword::~PreparedPassword()
{
    m_password.fill(QLatin1Char('\0'));
    m_hash.fill(QLatin1Char('\0'));
}
