/*
 * Shows a collapsible panel with database diagnostics. A click on the header flips the expansion
 * cubit, whose state change makes renderExpansion() show or hide the body and swap the chevron.
 * Separately, the first show event starts load(), which asks the recovery cubit for the
 * diagnostics map and then replaces the loading indicator with rows or an error text. The two
 * paths are independent: the body is filled even while it is collapsed. The component closes the
 * expansion cubit when it is destroyed, so that cubit must not be shared with another panel.
 */
#include "features/database_recovery/presentation/widgets/diagnostics_component.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/state/diagnostics_size_text.h"
#include "features/database_recovery/presentation/state/downgrade_recovery_cubit.h"
#include "features/database_recovery/presentation/widgets/recovery_panel.h"
#include "features/database_recovery/presentation/widgets/two_line_value_label.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>
#include <optional>

namespace tovrin {
namespace {

// The tile's title row: the whole row opens and closes the panel.
class ExpansionHeader final : public QAbstractButton {
public:
    explicit ExpansionHeader(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        // Gives a repaint on entering and leaving, on which the highlight in paintEvent() depends.
        setAttribute(Qt::WA_Hover);
        setFixedHeight(52);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // At rest nothing is drawn, so the panel behind the header shows through.
        if (!underMouse() && !isDown()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), RecoveryPanel::kRadius, RecoveryPanel::kRadius);
        painter.fillPath(shape, widgetColorTokens(this).background);
    }
};

// The map's value as text; nothing when it is missing or null.
std::optional<QString> textOf(const Json& map, const char* key) {
    // A value that is no object is treated like a missing key, so callers need no check of their
    // own.
    if (!map.is_object()) {
        return std::nullopt;
    }
    const auto found = map.find(key);
    if (found == map.end() || found->is_null()) {
        return std::nullopt;
    }
    // Strings are taken as they are, because dump() would put quotes around them. Other values go
    // through dump(): the number 7 becomes "7".
    if (found->is_string()) {
        return QString::fromStdString(found->get<std::string>());
    }
    return QString::fromStdString(found->dump());
}

QString orNotAvailable(const std::optional<QString>& value) {
    return value.value_or(QStringLiteral("N/A"));
}

} // namespace

DiagnosticsComponent::DiagnosticsComponent(std::shared_ptr<DowngradeRecoveryCubit> cubit,
                                           std::shared_ptr<DiagnosticsExpansionCubit> expansion, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)), m_expansion(std::move(expansion)) {
    setObjectName(QStringLiteral("diagnosticsPanel"));
    // The colours come from the parent, and the labels and icon made here keep them; the body's
    // contents look them up again when they are built.
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* panel = new RecoveryPanel(this);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);

    m_header = new ExpansionHeader(panel);
    m_header->setObjectName(QStringLiteral("diagnosticsHeader"));
    auto* headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(16, 0, 16, 0);
    QLabel* title =
        styledLabel(tovrin::tr(QStringLiteral("downgradeRecovery.diagnostics")), Font().w600().s16().toFont(),
                    tokens.textPrimary, QStringLiteral("diagnosticsTitle"), m_header);
    // The title and the chevron lie on top of the header button and would otherwise swallow its
    // clicks.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chevron = new CIcon(20, QStringLiteral("assets/icons/chevron-down.svg"), tokens.textSecondary, m_header);
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerLayout->addWidget(title, 1);
    headerLayout->addWidget(m_chevron, 0, Qt::AlignVCenter);
    panelLayout->addWidget(m_header);

    m_body = new QWidget(panel);
    m_body->setObjectName(QStringLiteral("diagnosticsBody"));
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(16, 4, 16, 16);
    m_bodyLayout->setSpacing(10);
    panelLayout->addWidget(m_body);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);

    // Only the cubit is changed here. The widgets follow through stateChanged, so a change made
    // elsewhere on the same cubit is shown as well.
    connect(m_header, &QAbstractButton::clicked, this, [this] { m_expansion->setExpanded(!isExpanded()); });
    connect(m_expansion.get(), &CubitBase::stateChanged, this, [this] { renderExpansion(); });
    showLoading();
    // The first rendering has to be asked for, since stateChanged reports later changes only.
    renderExpansion();
}

DiagnosticsComponent::~DiagnosticsComponent() {
    // Disconnecting comes before close(), so that nothing the cubit signals while closing can call
    // renderExpansion() on a half-destroyed widget.
    disconnect(m_expansion.get(), nullptr, this, nullptr);
    m_expansion->close();
}

bool DiagnosticsComponent::isExpanded() const {
    // The cubit's state is the single source; the component keeps no flag of its own that could
    // drift from it.
    return m_expansion->state().expanded;
}

void DiagnosticsComponent::renderExpansion() {
    const bool expanded = isExpanded();
    // Hiding the body takes it out of the panel's layout, so the panel shrinks to the header.
    m_body->setVisible(expanded);
    m_chevron->setAssetPath(expanded ? QStringLiteral("assets/icons/chevron-up.svg")
                                     : QStringLiteral("assets/icons/chevron-down.svg"));
}

void DiagnosticsComponent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times, for example after being hidden; the flag keeps the load to
    // the first time. A panel that is never shown never loads.
    if (!m_loadStarted) {
        m_loadStarted = true;
        detach(load(), QStringLiteral("DiagnosticsComponent load"));
    }
}

QCoro::Task<void> DiagnosticsComponent::load() {
    // The widget may be destroyed while the diagnostics are being read. The guard detects that,
    // and the shared pointer keeps the cubit alive until its task has finished.
    const QPointer<DiagnosticsComponent> guard(this);
    const std::shared_ptr<DowngradeRecoveryCubit> cubit = m_cubit;
    // Stays empty if the read throws, which is how the code below tells an error from a map that
    // was read but has no entries.
    std::optional<Json> diagnostics;
    QString error;
    try {
        // Both the call and the wait are inside the try block, as an exception from the task is
        // rethrown at the co_await. Caught here, it becomes a text in the panel instead of leaving
        // the detached coroutine.
        auto task = cubit->getDiagnostics();
        diagnostics = co_await std::move(task);
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    // Must come before any use of the widget; without it the calls below would run on a destroyed
    // object.
    if (guard.isNull()) {
        co_return;
    }
    if (diagnostics) {
        guard->showDiagnostics(*diagnostics);
    } else {
        guard->showError(error);
    }
}

void DiagnosticsComponent::clearBody() {
    // Taking index 0 repeatedly empties the layout, because the remaining items move up; takeAt()
    // returns null once none is left.
    while (QLayoutItem* item = m_bodyLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater() removes the widget only when control is back in the event loop. Until
            // then hiding keeps it off the screen, and clearing its name keeps a lookup by name
            // from finding it instead of its replacement.
            widget->hide();
            widget->setObjectName(QString());
            widget->deleteLater();
        }
        // takeAt() hands the item over to the caller. Deleting it frees the layout's wrapper, not
        // the widget.
        delete item;
    }
}

void DiagnosticsComponent::showLoading() {
    clearBody();
    auto* box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("diagnosticsLoading"));
    // The fixed height gives the body some room while only the indicator is in it.
    box->setFixedHeight(100);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; adding it to the layout makes it a child of the box, which then
    // owns it.
    boxLayout->addWidget(new CircularProgressIndicator(32, 3), 0, Qt::AlignCenter);
    m_bodyLayout->addWidget(box);
}

void DiagnosticsComponent::showError(const QString& error) {
    clearBody();
    const AppColorTokens& tokens = widgetColorTokens(this);
    m_bodyLayout->addWidget(styledLabel(QStringLiteral("Error loading diagnostics: ") + error,
                                        Font().w400().s14().toFont(), tokens.error,
                                        QStringLiteral("diagnosticsLoadError"), m_body));
}

void DiagnosticsComponent::showDiagnostics(const Json& diagnostics) {
    // The loading indicator is still in the body at this point and has to go before the rows are
    // added.
    clearBody();
    const AppColorTokens& tokens = widgetColorTokens(this);
    const QFont labelFont = Font().w500().s14().toFont();
    const QFont valueFont = Font().w700().s14().toFont();
    // Adds one label and value pair. `key` is the translation key, while `name` only forms the
    // object names: "appVersion" gives diagnosticsRow_appVersion, diagnosticsLabel_appVersion and
    // diagnosticsValue_appVersion.
    auto addRow = [&](const char* key, const QString& name, const QString& value) {
        auto* row = new QWidget(m_body);
        row->setObjectName(QStringLiteral("diagnosticsRow_") + name);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(16);
        QLabel* label = styledLabel(tovrin::tr(QString::fromLatin1(key)), labelFont, tokens.textSecondary,
                                    QStringLiteral("diagnosticsLabel_") + name, row);
        // The label stays on one line; the value gets the remaining width through its stretch of 1
        // below.
        label->setWordWrap(false);
        auto* text = new TwoLineValueLabel(value, row);
        text->setObjectName(QStringLiteral("diagnosticsValue_") + name);
        text->setFont(valueFont);
        // The colour is set on a copy of the label's palette, so the other palette roles keep
        // their values.
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, tokens.textPrimary);
        text->setPalette(palette);
        rowLayout->addWidget(label, 0, Qt::AlignTop);
        rowLayout->addWidget(text, 1);
        m_bodyLayout->addWidget(row);
    };
    const std::optional<QString> actual = textOf(diagnostics, "actualDbVersion");
    // Json::value() throws on anything that is not an object, hence the check. A missing size
    // becomes a null value, which diagnosticsSizeText() receives as it is.
    const Json size = diagnostics.is_object() ? diagnostics.value("dbFileSize", Json()) : Json();
    addRow("downgradeRecovery.appVersion", QStringLiteral("appVersion"),
           orNotAvailable(textOf(diagnostics, "appVersion")));
    // The prefix is added only to a version that is present: 12 is shown as "v12", a missing one
    // as plain "N/A".
    addRow("downgradeRecovery.actualDbVersion", QStringLiteral("actualDbVersion"),
           actual ? QStringLiteral("v") + *actual : QStringLiteral("N/A"));
    addRow("downgradeRecovery.requiredDbVersion", QStringLiteral("requiredDbVersion"),
           QStringLiteral("v") + orNotAvailable(textOf(diagnostics, "requiredDbVersion")));
    addRow("downgradeRecovery.dbFileSize", QStringLiteral("dbFileSize"), diagnosticsSizeText(size));
    addRow("downgradeRecovery.lastModified", QStringLiteral("lastModified"),
           orNotAvailable(textOf(diagnostics, "dbLastModified")));

    // The box comes in addition to the rows, so whatever else could be gathered stays visible when
    // the map reports a read error.
    if (const std::optional<QString> readError = textOf(diagnostics, "dbReadError")) {
        auto* box = new RecoveryPanel(m_body);
        box->setObjectName(QStringLiteral("dbReadErrorBox"));
        box->setBorderColor(tokens.error);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(12, 10, 12, 10);
        QLabel* text = styledLabel(QStringLiteral("Error: ") + *readError, Font().w500().s13().toFont(), tokens.error,
                                   QStringLiteral("dbReadErrorText"), box);
        // Lets the user select the error text with the mouse and copy it.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        boxLayout->addWidget(text);
        m_bodyLayout->addWidget(box);
    }
}

} // namespace tovrin
