/*
 * Rebuilds the body whenever the template cubit reports a change: render reads the state, retires
 * the old content and builds a new subtree for loading, error or loaded. The content, heading,
 * list and button pointers refer to the current subtree and are reset together before each
 * rebuild. In the loaded state the cards and the create button call the interactor, except for
 * opening, which goes straight to navigation. Changes to the list come back through the cubit's
 * state, not through return values.
 */
#include "features/template/presentation/widgets/templates_body_component.h"

#include "core/presentation/routing/navigation_extensions.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/template/presentation/widgets/create_new_template_widget.h"
#include "features/template/presentation/widgets/template_actions_interactor.h"
#include "features/template/presentation/widgets/template_semantics_ids.h"
#include "features/template/presentation/widgets/templates_empty_widget.h"
#include "features/template/presentation/widgets/templates_list_widget.h"

#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tovrin {
namespace {

// Centres a column no wider than kMaxColumnWidth in the space it is given, with a margin at the sides.
class CentredColumn final : public QWidget {
public:
    explicit CentredColumn(QWidget* column, QWidget* parent) : QWidget(parent), m_column(column) {
        // The column is built without a parent; adopting it here means that deleting this wrapper
        // deletes the whole subtree.
        m_column->setParent(this);
    }

    // The hint adds both margins, so a column asking for 400 gives 448, and columnWidth(448) hands
    // the 400 back.
    QSize sizeHint() const override {
        return m_column->sizeHint() + QSize(2 * TemplatesBodyComponent::kColumnSideMargin, 0);
    }
    QSize minimumSizeHint() const override {
        return m_column->minimumSizeHint() + QSize(2 * TemplatesBodyComponent::kColumnSideMargin, 0);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const int width = TemplatesBodyComponent::columnWidth(this->width());
        // No layout is involved, so the column is placed by hand at each resize: a width of 1000
        // gives a column of 720 starting at x 140.
        m_column->setGeometry((this->width() - width) / 2, 0, width, height());
    }

private:
    QWidget* m_column;
};

} // namespace

// The margins are taken off before the cap applies: 1000 gives 720, 600 gives 552, and 40 would
// give -8 but is held at 0.
int TemplatesBodyComponent::columnWidth(int bodyWidth) {
    return std::max(0, std::min(kMaxColumnWidth, bodyWidth - 2 * kColumnSideMargin));
}

TemplatesBodyComponent::TemplatesBodyComponent(std::shared_ptr<TemplateActionsInteractor> interactor,
                                               std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent), m_interactor(std::move(interactor)), m_scheduler(std::move(scheduler)) {
    setObjectName(QString::fromLatin1(TemplateSemanticsIds::kBody));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The interactor and its cubit must not be null here. Passing this as the context ends the
    // connection when the body is destroyed.
    connect(m_interactor->templateCubit().get(), &CubitBase::stateChanged, this, [this] { render(); });
    // The cubit may already hold a state that it will not signal again, so the first drawing
    // cannot wait for a change.
    render();
}

void TemplatesBodyComponent::render() {
    const TemplateState& state = m_interactor->templateCubit()->state();
    // A loaded list followed by the very same list keeps the cards (and their open menus) as they are.
    if (m_rendered && *m_rendered == state && state.is<TemplatesLoaded>()) {
        // Only an equal loaded state stops here; a repeated loading or error state is built anew,
        // and on the first call m_rendered is empty, so nothing is skipped.
        return;
    }
    m_rendered = state;
    // A hidden widget takes no space in the layout, so the new content gets the whole body
    // although the old one still exists until the event loop deletes it.
    if (m_content != nullptr) {
        // Later, not now: a card's menu may still be running the action that led here.
        m_content->hide();
        m_content->deleteLater();
    }
    // Cleared at once so that the accessors do not hand out widgets waiting for deletion; heading,
    // list and button stay null unless the loaded state is built.
    m_content = nullptr;
    m_heading = nullptr;
    m_list = nullptr;
    m_createButton = nullptr;

    if (const auto* loaded = state.as<TemplatesLoaded>()) {
        m_content = buildLoaded(*loaded);
    } else if (const auto* error = state.as<TemplateError>()) {
        m_content = buildError(error->message);
    } else if (state.is<TemplateLoading>()) {
        m_content = buildLoading();
    }
    // A state that matches none of the branches leaves the body empty.
    if (m_content != nullptr) {
        m_layout->addWidget(m_content, 1);
    }
}

QWidget* TemplatesBodyComponent::buildLoading() {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("templatesLoading"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new CircularProgressIndicator(36, 3.5, std::nullopt, 0, box), 0, Qt::AlignCenter);
    return box;
}

QWidget* TemplatesBodyComponent::buildError(const QString& message) {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("templatesError"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* label = new QLabel(message, box);
    label->setObjectName(QStringLiteral("templatesErrorText"));
    // The message is shown as it is, even if it contains something that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Font().w500().s16().toFont());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, widgetColorTokens(this).error);
    label->setPalette(palette);
    layout->addWidget(label, 0, Qt::AlignCenter);
    return box;
}

QWidget* TemplatesBodyComponent::buildLoaded(const TemplatesLoaded& loaded) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    // It has no parent until CentredColumn adopts it at the end, so any early return added in
    // between would have to delete it.
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 28, 0, 24);
    layout->setSpacing(0);

    // The count follows the translated title in brackets, so three templates end the heading with
    // " (3)" and an empty list with " (0)".
    m_heading = new QLabel(tovrin::tr(QStringLiteral("templates")) + QStringLiteral(" (") +
                               QString::number(loaded.templates.size()) + QStringLiteral(")"),
                           column);
    m_heading->setObjectName(QString::fromLatin1(TemplateSemanticsIds::kHeading));
    m_heading->setFont(Font().w700().s24().toFont());
    QPalette palette = m_heading->palette();
    palette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_heading->setPalette(palette);
    layout->addWidget(m_heading);
    layout->addSpacing(16);

    // An empty list leaves m_list null. Either widget gets the stretch, which keeps the create
    // button at the bottom.
    if (loaded.templates.isEmpty()) {
        layout->addWidget(new TemplatesEmptyWidget(column), 1);
    } else {
        // The body is the context of the sheets and dialogs: it outlives the cards, which a reload replaces.
        QPointer<TemplatesBodyComponent> body(this);
        // Cards queue their actions, so one may run after the body is gone. The shared pointer
        // keeps the interactor alive for it, and the guard skips the calls that need the body as
        // context.
        std::shared_ptr<TemplateActionsInteractor> interactor = m_interactor;
        TemplateCardActions actions;
        actions.onOpen = [body](const TemplateEntity& t) {
            if (body) {
                NavigationExtensions::pushGraph(NavigationContext(body.data()), t.id, t.name);
            }
        };
        actions.onRename = [body, interactor](const TemplateEntity& t) {
            if (body) {
                interactor->onRenameTemplate(body, t);
            }
        };
        // Duplicating shows no sheet or dialog, so it needs no context and runs even if the body
        // is gone.
        actions.onDuplicate = [interactor](const TemplateEntity& t) { interactor->onDuplicateTemplate(t); };
        actions.onShare = [body, interactor](const TemplateEntity& t) {
            if (body) {
                interactor->onShareTemplate(body, t);
            }
        };
        actions.onDelete = [body, interactor](const TemplateEntity& t) {
            if (body) {
                interactor->onDeleteTemplate(body, t);
            }
        };
        m_list = new TemplatesListWidget(loaded.templates, actions, m_scheduler, column);
        layout->addWidget(m_list, 1);
    }

    layout->addSpacing(12);
    // These are declared again because the pair above exists only in the branch with cards, while
    // the create button is added for an empty list too.
    QPointer<TemplatesBodyComponent> body(this);
    std::shared_ptr<TemplateActionsInteractor> interactor = m_interactor;
    m_createButton = new CreateNewTemplateWidget(
        [body, interactor] {
            if (body) {
                interactor->onCreateTemplate(body);
            }
        },
        column);
    m_createButton->setMinimumHeight(48);
    layout->addWidget(m_createButton);

    auto* centred = new CentredColumn(column, this);
    centred->setObjectName(QStringLiteral("templatesLoaded"));
    return centred;
}

} // namespace tovrin
