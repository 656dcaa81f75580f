// Precompiled for every test: the shared header (with widgets when built with them) and Qt Test.
#pragma once
#ifdef QT_WIDGETS_LIB
#include "widgets_pch.h"
#else
#include "pch.h"
#endif
#ifdef __cplusplus
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include "../tests/runner/PatientWaits.h"
#include "../tests/runner/TestRegistry.h"
#ifdef QT_WIDGETS_LIB
#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QTabWidget>
#include <QTreeWidget>
#endif
#endif
