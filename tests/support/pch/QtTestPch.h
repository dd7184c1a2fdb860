// Precompiled once per folder of QtTest programs: the test framework and the
// Qt and standard library headers that nearly every widget test reads.
#pragma once

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>
