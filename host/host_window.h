#pragma once

#include <memory>

class QMainWindow;

namespace tovrin::host {

constexpr const char* kMainWindowTitle = "Tovrin";
constexpr int kMainWindowX = 10;
constexpr int kMainWindowY = 10;
constexpr int kMainWindowWidth = 1280;
constexpr int kMainWindowHeight = 720;

// The main window: titled "Tovrin", 1280×720 logical pixels at (10,10); Qt scales it to the screen.
std::unique_ptr<QMainWindow> createMainWindow();

} // namespace tovrin::host
