#pragma once

#include <QString>

namespace tovrin {

// A byte count as people read it: "1023 B", "1.5 KB", "1024.0 MB", "1.00 GB" (fixed decimals).
QString storageSizeText(qint64 bytes);

} // namespace tovrin
