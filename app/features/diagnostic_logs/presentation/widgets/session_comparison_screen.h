#pragma once

#include "features/diagnostic_logs/presentation/state/session_comparison_cubit.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;

namespace tovrin {

class AnalyticsRowButton;
class CIcon;
class AppLayoutBuilder;
class DiagnosticsAppBar;
class GetLogFiles;
class LogReadingView;
class ServiceLocator;
class SvgIconButton;

// One side's slot: a placeholder until the side is shown, then its source label in the side colour.
class SessionSlot final : public QWidget {
    Q_OBJECT
public:
    SessionSlot(const QString& objectName, const QColor& sideColor, std::function<void()> onTap,
                QWidget* parent = nullptr);

    void showLabel(const QString& label, bool filled);
    QString label() const;
    bool isFilled() const { return m_filled; }
    AnalyticsRowButton* button() const { return m_button; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    bool m_filled = false;
    AnalyticsRowButton* m_button;
    QLabel* m_label;
    CIcon* m_icon;
};

// Slot A, the swap button and slot B.
class SessionSelectorWidget final : public QWidget {
    Q_OBJECT
public:
    SessionSelectorWidget(std::function<void(SessionComparisonCubit::Side)> pick, std::function<void()> swap,
                          QWidget* parent = nullptr);

    void showState(const SessionComparisonState& state);
    SessionSlot* slotA() const { return m_a; }
    SessionSlot* slotB() const { return m_b; }
    SvgIconButton* swapButton() const { return m_swap; }

private:
    SessionSlot* m_a;
    SessionSlot* m_b;
    SvgIconButton* m_swap;
};

QWidget* buildDesktopComparisonContent(const SessionComparison& comparison, QWidget* parent);
QWidget* buildMobileComparisonContent(const SessionComparison& comparison, QWidget* parent);

// The page of "/settings/diagnostic-logs/compare": two log sessions side by side. It makes its own state
// holder and closes it when it goes; leaving while a file is read stops the read.
class SessionComparisonScreen final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<SessionComparisonCubit> cubit;
        std::shared_ptr<GetLogFiles> getLogFiles;

        static Dependencies fromRegistry(ServiceLocator& locator);
    };

    explicit SessionComparisonScreen(Dependencies dependencies, QWidget* parent = nullptr);
    ~SessionComparisonScreen() override;

    DiagnosticsAppBar* appBar() const { return m_appBar; }
    SessionSelectorWidget* selector() const { return m_selector; }
    QWidget* body() const { return m_body; }
    AppLayoutBuilder* layoutBuilder() const { return m_layout; }
    // The loading view; null in any other state.
    LogReadingView* readingView() const { return m_reading; }
    const std::shared_ptr<SessionComparisonCubit>& cubit() const { return m_dependencies.cubit; }

    // Opens the source picker for a side and loads what is chosen there.
    QCoro::Task<void> pickAndLoadSide(SessionComparisonCubit::Side side);

Q_SIGNALS:
    void backRequested();

private:
    void render();
    void renderProgress();

    Dependencies m_dependencies;
    DiagnosticsAppBar* m_appBar;
    SessionSelectorWidget* m_selector;
    QWidget* m_body = nullptr;
    AppLayoutBuilder* m_layout = nullptr;
    LogReadingView* m_reading = nullptr;
};

} // namespace tovrin
