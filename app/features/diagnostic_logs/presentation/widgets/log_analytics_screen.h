#pragma once

#include "features/diagnostic_logs/presentation/state/log_analytics_state.h"

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;

namespace tovrin {

class AppLayoutBuilder;
class GetLogFiles;
class IsolateRunnerInterface;
class LogAnalyticsCubit;
class LogReadingView;
class ServiceLocator;
class SvgIconButton;

// The app bar of the diagnostics screens: back, the title on one line, and an optional action.
class DiagnosticsAppBar final : public QWidget {
    Q_OBJECT
public:
    DiagnosticsAppBar(const QString& objectPrefix, const QString& title, QWidget* parent = nullptr);

    SvgIconButton* backButton() const { return m_back; }
    QLabel* titleLabel() const { return m_title; }
    // An icon action at the right end, named by its tooltip.
    SvgIconButton* addAction(const QString& objectName, const QString& icon, const QString& tooltip,
                             std::function<void()> onTap);

Q_SIGNALS:
    void backRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SvgIconButton* m_back;
    QLabel* m_title;
};

// The desktop (from 600 wide) and mobile contents of one loaded analysis. With a runner, a long entry
// list reads its entries' keys on the background worker.
QWidget* buildDesktopAnalyticsContent(const LogAnalyticsLoaded& loaded, QWidget* parent,
                                      std::shared_ptr<IsolateRunnerInterface> runner = nullptr);
QWidget* buildMobileAnalyticsContent(const LogAnalyticsLoaded& loaded, QWidget* parent,
                                     std::shared_ptr<IsolateRunnerInterface> runner = nullptr);

// The page of "/settings/diagnostic-logs/analytics": one analysis of a chosen log source. It makes its
// own state holder and closes it when it goes; leaving while a file is read stops the read.
class LogAnalyticsScreen final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<LogAnalyticsCubit> cubit;
        std::shared_ptr<GetLogFiles> getLogFiles;
        // The route's extra: a file to analyse; the in-app history when none.
        std::optional<QString> filePath;
        // Reads a long entry list's keys off the event loop; none reads them in place.
        std::shared_ptr<IsolateRunnerInterface> runner = nullptr;

        static Dependencies fromRegistry(ServiceLocator& locator, std::optional<QString> filePath);
    };

    explicit LogAnalyticsScreen(Dependencies dependencies, QWidget* parent = nullptr);
    ~LogAnalyticsScreen() override;

    DiagnosticsAppBar* appBar() const { return m_appBar; }
    SvgIconButton* selectSourceButton() const { return m_selectSource; }
    const std::shared_ptr<LogAnalyticsCubit>& cubit() const { return m_dependencies.cubit; }
    // The view of the current state.
    QWidget* body() const { return m_body; }
    // Set while a loaded analysis is shown.
    AppLayoutBuilder* layoutBuilder() const { return m_layout; }
    // The loading view; null in any other state.
    LogReadingView* readingView() const { return m_reading; }

    // Opens the source picker and loads what is chosen.
    QCoro::Task<void> pickAndLoadSource();

Q_SIGNALS:
    void backRequested();

private:
    void render();
    void renderProgress();

    Dependencies m_dependencies;
    DiagnosticsAppBar* m_appBar;
    SvgIconButton* m_selectSource;
    QWidget* m_body = nullptr;
    AppLayoutBuilder* m_layout = nullptr;
    LogReadingView* m_reading = nullptr;
};

} // namespace tovrin
