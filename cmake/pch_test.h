// Precompiled for the test executables: the Qt and standard headers plus GoogleTest's.
#ifndef KLV05_CMAKE_PCH_TEST_H
#define KLV05_CMAKE_PCH_TEST_H
#include "pch_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#endif
