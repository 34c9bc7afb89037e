/*
 * Renders Markdown to a PDF in a temporary folder and hands the path to the desktop's share
 * service. share() owns the folder for the whole operation and calls writePdf(), which can also be
 * used alone with any path. Problems surface as exceptions from the awaited task, so a caller has
 * to await it to learn the outcome.
 */
#include "features/settings/presentation/widgets/privacy_policy_pdf_exporter.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/shared/logger/app_logger.h"
#include "features/settings/presentation/widgets/policy_reading_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextDocument>

namespace tovrin {

PrivacyPolicyPdfExporter::PrivacyPolicyPdfExporter(std::shared_ptr<DesktopServices> desktop, QString tempRoot)
    : m_desktop(std::move(desktop)), m_tempRoot(tempRoot.isEmpty() ? QDir::tempPath() : std::move(tempRoot)) {}

QCoro::Task<void> PrivacyPolicyPdfExporter::share(QString markdown) {
    // The local copy keeps the service alive while the coroutine is suspended, even if the
    // exporter is destroyed meanwhile.
    std::shared_ptr<DesktopServices> desktop = m_desktop;
    if (!desktop) {
        throw StateError(QStringLiteral("No desktop services to share the privacy policy"));
    }
    // mkdtemp: a new folder with owner-only permissions and an unguessable name.
    QTemporaryDir folder(QDir(m_tempRoot).filePath(QStringLiteral("tovrin-privacy-XXXXXX")));
    // Checked before any path is built, as a folder that could not be created has no usable
    // location for the file.
    if (!folder.isValid()) {
        throw StateError(QStringLiteral("Cannot create a temporary folder: %1").arg(folder.errorString()));
    }
    const QString path = folder.filePath(QString::fromLatin1(kFileName));
    writePdf(markdown, path);
    AppLogger::tag(QStringLiteral("PrivacyPolicy"))->i(QStringLiteral("Sharing the privacy policy"));
    QStringList paths{path};
    // The folder object lives in the coroutine's frame, so the file still exists while this is
    // awaited. The folder is deleted when the frame unwinds, whether sharing succeeds or throws;
    // returning without awaiting would delete the file too early.
    co_await desktop->shareFiles(std::move(paths), QString());
}

void PrivacyPolicyPdfExporter::writePdf(const QString& markdown, const QString& path) {
    {
        // The inner scope destroys the writer before the check below, so the file is finished and
        // closed when its size is read.
        QPdfWriter writer(path);
        writer.setTitle(QStringLiteral("Tovrin Privacy Policy"));
        writer.setCreator(QStringLiteral("Tovrin"));
        // Margins are in millimetres: an A4 page of 210 by 297 keeps 170 by 257 for text.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                         QPageLayout::Millimeter));
        QTextDocument document;
        const QFont body = Font().w400().s14().toFont();
        document.setDefaultFont(body);
        document.setMarkdown(markdown);
        applyPolicyReadingLayout(&document, body);
        document.print(&writer);
    }
    // QPdfWriter reports no errors of its own: an empty or missing file is how a failed write shows.
    const QFileInfo written(path);
    if (!written.exists() || written.size() == 0) {
        throw StateError(QStringLiteral("Cannot write the privacy policy PDF"));
    }
}

} // namespace tovrin
