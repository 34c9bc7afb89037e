#pragma once

// The C entry point of the application library, called by the host once its QApplication and main
// window exist. The host keeps running the event loop after the call returns.

#ifdef __cplusplus
extern "C" {
#endif

#define TOVRIN_HOST_BRIDGE_VERSION 2

struct TovrinHostBridge {
    int version;      // TOVRIN_HOST_BRIDGE_VERSION
    void* mainWindow; // the host's QMainWindow; the application fills its body
    void* channels;   // the host's tovrin::ChannelMessenger, alive as long as the process
};

// argv holds the command-line arguments after the program name, as UTF-8. Returns 0 when the
// application is up; any other value is the exit code the host should end with.
__attribute__((visibility("default"))) int tovrin_app_main(int argc, const char* const* argv,
                                                           struct TovrinHostBridge* bridge);

#ifdef __cplusplus
}
#endif
