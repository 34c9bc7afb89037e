#pragma once

#include "core/shared/logger/export/log_export_format.h"
#include "core/shared/logger/session/log_session_context.h"

#include <QString>

namespace tovrin {

// The block that opens an export of the given format and names the session the entries came from.
QString logExportSessionHeader(LogExportFormat format, const LogSessionContext& context);

// One JSON line: the context's map with every value as text, then "type": "session_metadata".
QString jsonlSessionHeader(const LogSessionContext& context);
// A "## Session Info" table followed by a rule.
QString markdownSessionHeader(const LogSessionContext& context);
// The session report and one empty line.
QString logSessionHeader(const LogSessionContext& context);
// "# "-comment lines ahead of the CSV header.
QString csvSessionHeader(const LogSessionContext& context);

} // namespace tovrin
