#pragma once

// Precompiled for the widget tests: the widget layer's set plus the test libraries.

#include "pch/ui_pch.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
