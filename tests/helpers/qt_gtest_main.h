// The main function of a GoogleTest program that drives windows: the Qt application object is
// made first (offscreen unless the environment names a platform). Included by exactly one source
// of each such program.
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
