#pragma once
// The tests' shared precompiled header: the application's, with GoogleTest and the Qt headers most test files include
// (a widget test's base classes among them). Individual headers only, and none that few test files include (Qt Test,
// the item views): every test file loads all of it, which costs about a fifth of parsing the same headers, so a header
// pays its way only where about a quarter of the files include it anyway. None of the project's: a change to one
// would rebuild every test.
#include "pch.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
