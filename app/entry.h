#pragma once

// The C entry point of the application library, called by the host once its QApplication and main
// window exist. The host keeps running the event loop after the call returns.

#ifdef __cplusplus
extern "C" {
#endif

#define TOVRIN_HOST_BRIDGE_VERSION 3

struct TovrinHostBridge {
    int version;      // TOVRIN_HOST_BRIDGE_VERSION
    void* mainWindow; // the host's QMainWindow; the application fills its body
    void* channels;   // the host's tovrin::ChannelMessenger, alive as long as the process
    // Copies one note (UTF-8, cut to 256 bytes) into the host's fixed crash-note area, a ring of the last
    // 30 that a crash writes beside its record. Any thread; takes no lock. Null when the host keeps none.
    void (*crashNote)(const char* text, int length);
    // "unreadable" when the host's look at the system journal for the previous run could not read it;
    // null when it read it or did not look.
    const char* previousRunJournal;
};

// tovrin_app_main's answer when the application has told the user why it does not run (another
// instance has the data folder): the host ends with exit code 0 without running the event loop.
#define TOVRIN_APP_DONE (-1)

// argv holds the command-line arguments after the program name, with the bytes the system gave.
// Returns 0 when the application is up, TOVRIN_APP_DONE, or else the exit code the host should end
// with.
__attribute__((visibility("default"))) int tovrin_app_main(int argc, const char* const* argv,
                                                           struct TovrinHostBridge* bridge);

// Called by the host once its event loop has ended and before its QApplication goes: ends the
// session, closes the log, releases every service and the data folder.
__attribute__((visibility("default"))) void tovrin_app_shutdown(void);

// The same, when the display went away under the program and the platform ended the process from inside
// the event loop: the session ends as "display-lost" instead of a user quit.
__attribute__((visibility("default"))) void tovrin_app_shutdown_display_lost(void);

#ifdef __cplusplus
}
#endif
