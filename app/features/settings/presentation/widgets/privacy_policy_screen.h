#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QStackedWidget;
class QTextBrowser;

namespace tovrin {

class BaseAppBar;
class DesktopServices;
class Loading;
class PrivacyPolicyPdfExporter;
class PrivacyPolicyRepository;
class ServiceLocator;
class SvgIconButton;

// The privacy policy as formatted text, with a share button that hands it on as a PDF file. The text
// is read when the screen is built; a busy indicator shows until it is there.
class PrivacyPolicyScreen final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<PrivacyPolicyRepository> repository;
        std::shared_ptr<DesktopServices> desktop;
        // Where the PDF's private folders are made; the system's temporary folder when empty.
        QString tempRoot;

        static Dependencies fromRegistry(ServiceLocator& locator);
    };

    enum class Status { loading, loaded, failed };

    // Takes its services from the registry.
    explicit PrivacyPolicyScreen(QWidget* parent = nullptr);
    explicit PrivacyPolicyScreen(Dependencies dependencies, QWidget* parent = nullptr);
    ~PrivacyPolicyScreen() override;

    Status status() const { return m_status; }
    QTextBrowser* textView() const { return m_textView; }
    Loading* loading() const { return m_loading; }
    QLabel* failureLabel() const { return m_failureLabel; }
    SvgIconButton* backButton() const { return m_backButton; }
    SvgIconButton* shareButton() const { return m_shareButton; }
    BaseAppBar* appBar() const { return m_appBar; }

    // Writes the PDF and shares it; also what the share button starts. Failures are logged.
    QCoro::Task<void> sharePdf();

Q_SIGNALS:
    // The back button was pressed; the router takes the screen off.
    void backRequested();
    // An export ended; ok is false when it failed.
    void shareFinished(bool ok);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> load();
    void showMarkdown(const QString& markdown);
    void showFailure();

    Dependencies m_dependencies;
    std::shared_ptr<PrivacyPolicyPdfExporter> m_exporter;
    Status m_status = Status::loading;
    QString m_markdown;
    bool m_sharing = false;
    BaseAppBar* m_appBar = nullptr;
    SvgIconButton* m_backButton = nullptr;
    SvgIconButton* m_shareButton = nullptr;
    QStackedWidget* m_body = nullptr;
    Loading* m_loading = nullptr;
    QTextBrowser* m_textView = nullptr;
    QLabel* m_failureLabel = nullptr;
};

} // namespace tovrin
