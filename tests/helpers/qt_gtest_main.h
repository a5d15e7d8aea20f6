// The main function of a GoogleTest program whose tests need the application object: Qt runs on
// its offscreen platform unless the environment names another. Included by one file of the
// program, after its tests.
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
