#pragma once

// Precompiled for the logic tests: the logic layer's set plus GoogleTest, GoogleMock and Qt Test.

#include "pch/core_pch.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
