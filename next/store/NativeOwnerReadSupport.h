#pragma once

#include "next/store/Store.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>

namespace KestrilonNext {

// Shared by the owner reads and the analysis save from indexed evidence.
namespace OwnerReadSupport {

constexpr int maximumOwnerIdentifier = 256;
constexpr int maximumOwnerQuestions = 1000;
constexpr int maximumSnapshotBytes = 16777216;

constexpr const char *snapshotByIdentitySql =
    "SELECT CASE WHEN typeof(payload)='blob' AND length(payload) BETWEEN 1 AND 16777216 THEN payload ELSE NULL END "
    "FROM snapshots WHERE id=? AND exam_id=? AND digest=?";

QString ownerReadFailure();
[[noreturn]] void unavailable();
// Not blank once trimmed, at most 256 characters as given.
bool isBoundedIdentifier(const QString &id);
// The owner connection is open and the calling thread owns it.
void requireConnection(const Store &store);
// A blob of 1 to 16 MiB; NULL or anything else fails.
QByteArray requireSnapshotBytes(const QVariant &value);

// Tests only: called by the isolated views at "pinned" (the owner's file pinned, nothing
// reopened yet) and at "read" (the view read, the closing checks still to come), with the
// reopened Store at "read" and null at "pinned". Empty outside tests.
using IsolatedViewHook = std::function<void(const QString &step, Store *isolated)>;
void setIsolatedViewHook(IsolatedViewHook hook);

}

}
