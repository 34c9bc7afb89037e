/*
 * Declares the diagnostic logs screen and two of its parts: a banner about the log session and a
 * row of action controls. The row is given plain callbacks instead of the screen's type, so it can
 * be built and tested apart from it. The screen receives what it works with in one struct, holds
 * that struct by value and gives access to its child widgets through getters. What the user
 * chooses under "more" travels as an enum value whose type belongs to the action row.
 */
#pragma once

#include "core/presentation/state/log_history_view_theme.h"
#include "core/shared/logger/session/log_session_context.h"
#include "core/util/wall_clock.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QMenu;

namespace tovrin {

class CircularProgressIndicator;
class DesktopServices;
class DiagnosticLogsPreferences;
class ExportLogsCubit;
class ExportOptionsCubit;
class LogHistory;
class LogHistoryViewWidget;
class ServiceLocator;
class SvgIconButton;

// The current log session above the viewer: id, copy, and the labels of version, flavour, platform,
// device, locale, start and uptime. Takes no space without a session.
class SessionInfoBannerWidget final : public QWidget {
    Q_OBJECT

public:
    // The context and the desktop services are kept in members; the clock has no member of its
    // own.
    SessionInfoBannerWidget(std::shared_ptr<const LogSessionContext> context, std::shared_ptr<const WallClock> clock,
                            std::shared_ptr<DesktopServices> desktop, QWidget* parent = nullptr);

    // Static, so a duration can be formatted without a banner or a session.
    static QString formatUptime(std::chrono::milliseconds elapsed);
    QStringList labels() const;
    SvgIconButton* copyButton() const { return m_copy; }
    void copyReport();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Shared ownership of a const object: the banner keeps the session context alive but cannot
    // change it through this pointer.
    std::shared_ptr<const LogSessionContext> m_context;
    std::shared_ptr<DesktopServices> m_desktop;
    QList<QLabel*> m_labels;
    SvgIconButton* m_copy = nullptr;
};

// The app bar's clear, export and "more" controls; redrawn when an export starts or ends.
class DiagnosticLogsActionsComponent final : public QWidget {
    Q_OBJECT

public:
    // The signature of Callbacks::more carries this value, and DiagnosticLogsScreen::onMore takes
    // the same type, so a new entry has to be handled on both sides.
    enum class MoreAction { analytics, compare, logFiles };

    // Each field is a std::function and may be left empty; calling an empty one throws
    // std::bad_function_call, so test it before the call or fill in all three.
    struct Callbacks {
        std::function<void()> clear;
        std::function<void()> exportLogs;
        std::function<void(MoreAction)> more;
    };

    DiagnosticLogsActionsComponent(Callbacks callbacks, QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    SvgIconButton* clearButton() const { return m_clear; }
    SvgIconButton* exportButton() const { return m_export; }
    CircularProgressIndicator* spinner() const { return m_spinner; }
    SvgIconButton* moreButton() const { return m_more; }
    QMenu* moreMenu() const { return m_menu; }

private:
    Callbacks m_callbacks;
    bool m_busy = false;
    SvgIconButton* m_clear = nullptr;
    SvgIconButton* m_export = nullptr;
    CircularProgressIndicator* m_spinner = nullptr;
    SvgIconButton* m_more = nullptr;
    QMenu* m_menu = nullptr;
};

// The entry screen of the diagnostic logs: session banner, live viewer, clear, export and more.
class DiagnosticLogsScreen final : public QWidget {
    Q_OBJECT

public:
    // The services are shared pointers, so the copy held in m_deps keeps them alive at least as
    // long as the screen.
    struct Dependencies {
        std::shared_ptr<LogHistory> history;
        std::shared_ptr<ExportLogsCubit> exportLogsCubit;
        std::shared_ptr<ExportOptionsCubit> exportOptionsCubit;
        std::shared_ptr<DiagnosticLogsPreferences> preferences;
        std::shared_ptr<DesktopServices> desktop;
        std::shared_ptr<const LogSessionContext> sessionContext;
        std::shared_ptr<const WallClock> clock;
        // Opens the log files sheet; the registry's own sheet when empty.
        std::function<void(QWidget*)> openLogFiles;

        // Builds the struct from the service locator. The constructor takes the finished struct,
        // which lets a caller supply its own objects without any locator.
        static Dependencies fromRegistry(ServiceLocator& locator);
    };

    explicit DiagnosticLogsScreen(Dependencies dependencies, QWidget* parent = nullptr);
    ~DiagnosticLogsScreen() override;

    LogHistoryViewWidget* viewer() const { return m_viewer; }
    SessionInfoBannerWidget* banner() const { return m_banner; }
    DiagnosticLogsActionsComponent* actions() const { return m_actions; }
    SvgIconButton* backButton() const { return m_back; }

    void clearLogs();
    void exportLogs();
    void onMore(DiagnosticLogsActionsComponent::MoreAction action);

Q_SIGNALS:
    void backRequested();

private:
    void onExportState();

    Dependencies m_deps;
    LogHistoryViewTheme m_theme;
    SvgIconButton* m_back = nullptr;
    SessionInfoBannerWidget* m_banner = nullptr;
    LogHistoryViewWidget* m_viewer = nullptr;
    DiagnosticLogsActionsComponent* m_actions = nullptr;
};

} // namespace tovrin
