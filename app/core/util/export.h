#pragma once

// Marks what the application library shares with the host executable. Everything else stays inside
// the library (it is built with hidden visibility).
#define TOVRIN_EXPORT __attribute__((visibility("default")))
