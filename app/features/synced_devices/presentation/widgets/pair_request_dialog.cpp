/*
 * Builds the pair question from a content widget and two buttons, opens it and suspends until it
 * finishes. Each button closes the route with its own code, and the end of the coroutine turns
 * that code into true, false or no answer.
 */
#include "features/synced_devices/presentation/widgets/pair_request_dialog.h"

#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/overlay_route.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/synced_devices/presentation/widgets/pair_request_dialogue_content_widget.h"

#include <QDialog>
#include <QPointer>

namespace tovrin {

// The names are taken by value, so they live in the coroutine frame; `context` is a plain pointer
// and is used only before the suspension.
QCoro::Task<std::optional<bool>> showPairRequestDialog(QWidget* context, bool hasCurrentPairing,
                                                       std::optional<QString> projectName, QString deviceName) {
    auto* content = new PairRequestDialogueContentWidget(deviceName, projectName, hasCurrentPairing);
    const AppColorTokens& tokens = widgetColorTokens(context);
    auto* accept = new InkButton(tovrin::tr(QStringLiteral("pairRequestAccept")), {});
    accept->setObjectName(QStringLiteral("pairRequestAcceptButton"));
    accept->setOnTap([accept] { RouteCloser::closeCurrentRoute(accept, kPairRequestDialogAccepted); });
    auto* decline = new InkButton(tovrin::tr(QStringLiteral("pairRequestDecline")), {});
    decline->setObjectName(QStringLiteral("pairRequestDeclineButton"));
    decline->setFillColor(tokens.surface);
    decline->setContentColor(tokens.textSecondary);
    decline->setBorder(InkButtonBorder{tokens.textSecondary, 1});
    decline->setOnTap([decline] { RouteCloser::closeCurrentRoute(decline, kPairRequestDialogDeclined); });

    QDialog* dialog = DialogOpener::openDialog(context, accept, decline, content);
    // A dialog that could not open counts as no answer, so the caller can tell it from a decline.
    if (dialog == nullptr) {
        co_return std::nullopt;
    }
    if (auto* route = qobject_cast<OverlayRoute*>(dialog)) {
        // The peer waits for an answer: only the two buttons (or Escape, as no answer) end the question.
        route->setBarrierDismissible(false);
    }
    auto answering = DialogOpener::result(dialog);
    const int code = co_await std::move(answering);
    // Escape rejects a QDialog with code 0, which matches neither constant and falls through to no
    // answer. Declining must therefore keep a nonzero code of its own, here 2.
    if (code == kPairRequestDialogAccepted) {
        co_return true;
    }
    if (code == kPairRequestDialogDeclined) {
        co_return false;
    }
    co_return std::nullopt;
}

} // namespace tovrin
