// The job without a window: its lines go straight to the stream, so a long run shows where it is.
#include "batch_run.h"

#include "run_summary.h"

namespace mirtan {

int RunWithoutWindow(JobSettings settings, const QList<JobStore>& stores, QTextStream& out) {
    const QUrl listUrl = settings.listUrl;
    CertificateJob job(std::move(settings), stores);
    QObject::connect(&job, &CertificateJob::LineAdded, [&out](const QString& line) {
        out << line << '\n';
        out.flush();
    });
    job.Run();
    out << '\n';
    for (const QString& line : SummaryLines(job.Summary(), listUrl)) {
        out << line << '\n';
    }
    out.flush();
    return ExitStatus(job.Summary());
}

} // namespace mirtan
