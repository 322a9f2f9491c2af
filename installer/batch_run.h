// A run without a window, for administrators: the log and the summary as text, the outcome as exit status.
#pragma once

#include "certificate_job.h"

#include <QTextStream>

namespace mirtan {

// Runs the job once in the calling thread, writing each log line to `out` as it comes, then an empty line
// and the summary (SummaryLines). Returns ExitStatus of the run.
int RunWithoutWindow(JobSettings settings, const QList<JobStore>& stores, QTextStream& out);

} // namespace mirtan
