// The hooks a viewer's wait needs in a windowed test: the window given is the active one, it is
// disabled while the viewer runs and its messages are pumped meanwhile, so that a close or a
// timer can arrive then, as they do in the program. Questions keep the headless defaults.
#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "foundation/hooks.h"

inline QPointer<QWidget>& pumped_window() {
    static QPointer<QWidget> window;
    return window;
}

inline void install_pumping_hooks(QWidget* window) {
    pumped_window() = window;
    HookTable table;
    table.active_window = [] { return static_cast<WindowHandle>(pumped_window().data()); };
    table.pump_messages = [](WindowHandle) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return false;
    };
    table.enable_window = [](WindowHandle, bool enable) {
        if (pumped_window() != nullptr) pumped_window()->setEnabled(enable);
    };
    hooks_install(table);
}
