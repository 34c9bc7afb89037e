#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class DesktopServices;

// Shares the privacy policy as a PDF file. Each export writes the file into a fresh folder only this
// user can enter, so nothing else on the machine can plant or swap the file before it is shared, and
// removes that folder once the share service has taken the file.
class PrivacyPolicyPdfExporter {
public:
    static constexpr const char* kFileName = "Tovrin_Privacy_Policy.pdf";

    // tempRoot: where the private folders are made; the system's temporary folder by default.
    explicit PrivacyPolicyPdfExporter(std::shared_ptr<DesktopServices> desktop, QString tempRoot = QString());

    // Throws when the file cannot be written or the share service fails.
    QCoro::Task<void> share(QString markdown);

    // Renders Markdown into an A4 PDF at path. Throws StateError when the file cannot be written.
    static void writePdf(const QString& markdown, const QString& path);

private:
    std::shared_ptr<DesktopServices> m_desktop;
    QString m_tempRoot;
};

} // namespace tovrin
