/*
 * Holds the fixed object names of the templates screen's single parts and builds the names of
 * those repeated for each template.
 */
#pragma once

#include <QString>

namespace tovrin {

// The names the templates screen gives its parts, so tests and accessibility tools can find them.
class TemplateSemanticsIds {
public:
    TemplateSemanticsIds() = delete;

    static constexpr const char* kScreen = "templatesScreen";
    static constexpr const char* kBody = "templatesBody";
    static constexpr const char* kList = "templatesList";
    static constexpr const char* kHeading = "templatesHeading";
    static constexpr const char* kEmpty = "templatesEmpty";
    static constexpr const char* kCreateNewTemplateButton = "createNewTemplateButton";
    static constexpr const char* kScanQrFab = "scanQrFab";
    static constexpr const char* kDeleteTemplateDialog = "deleteTemplateDialog";
    static constexpr const char* kDeleteTemplateConfirm = "deleteTemplateConfirmButton";

    // The id follows a fixed prefix, so "42" gives "templateCard_42"; names are as distinct as the
    // ids.
    static QString card(const QString& templateId) { return QStringLiteral("templateCard_") + templateId; }
    // Its own prefix keeps the button apart from its card: "42" gives "templateCardOptions_42".
    static QString cardOptions(const QString& templateId) {
        return QStringLiteral("templateCardOptions_") + templateId;
    }
};

} // namespace tovrin
